// The window's job list.
#include "JobList.h"

#include "FlatList.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdint>

void JobRowsModel::Replace(JobRows rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

void JobRowsModel::Append(const std::wstring& text) {
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  m_rows.AppendText(text);
  endInsertRows();
}

void JobRowsModel::Remove(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_rows.Remove(static_cast<std::size_t>(row));
  endRemoveRows();
}

int JobRowsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(std::min<std::size_t>(m_rows.Count(), INT_MAX));
}

QVariant JobRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    return m_rows.Text(static_cast<std::size_t>(index.row()));
  }
  return {};
}

JobList::JobList(QWidget* parent) : QListView(parent), m_model(new JobRowsModel(this)) {
  setModel(m_model);
  ShowAsFlatList(*this);
  // A million rows are laid out in batches between the window's events, not in one pause of a tenth of a
  // second after each refill; the rows in sight come first.
  setLayoutMode(QListView::Batched);
  setBatchSize(kRowsLaidOutAtOnce);
  connect(this, &QListView::clicked, this, &JobList::Click);
}

int JobList::count() const { return m_model->rowCount(); }

void JobList::Clear() {
  if (m_model->Rows().Empty()) return;
  m_model->Replace(JobRows());
}

void JobList::addItem(const QString& text) { m_model->Append(text.toStdWString()); }

std::int16_t JobList::SelectedCount() const {
  const qsizetype count = selectionModel()->selectedIndexes().size();
  return static_cast<std::int16_t>(std::min<qsizetype>(count, INT16_MAX));
}

std::optional<int> JobList::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return std::nullopt;
  return selected.first().row();
}

void JobList::SelectRow(int row) { selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect); }

QRect JobList::RowRect(int row) const { return visualRect(m_model->index(row)); }

JobList::ViewState JobList::View() const {
  return ViewState{SelectedRow(), currentIndex().isValid() ? currentIndex().row() : -1, verticalScrollBar()->value()};
}

void JobList::keyPressEvent(QKeyEvent* event) {
  const std::optional<int> before = SelectedRow();
  QListView::keyPressEvent(event);
  const std::optional<int> after = SelectedRow();
  if (after && after != before) emit Click();
}

void JobList::updateGeometries() {
  QListView::updateGeometries();
  // A line wider than the list is cut off at the right edge, and there is nothing to scroll to sideways.
  horizontalScrollBar()->setRange(0, 0);
}
