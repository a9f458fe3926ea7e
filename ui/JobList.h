// The window's job list: a list view over the job rows (JobRows), drawn like the printer list (flat, one
// column, single selection, cut off at its right edge), raising Click when the user selects a line with
// the mouse or the keyboard. A rebuild hands it a whole new block of rows at once.
#pragma once

#include "JobRows.h"

#include <QAbstractListModel>
#include <QListView>

#include <cstdint>
#include <optional>

class JobRowsModel final : public QAbstractListModel {
 public:
  explicit JobRowsModel(QObject* parent) : QAbstractListModel(parent) {}

  const JobRows& Rows() const { return m_rows; }
  // Takes the rows in place of the shown ones, in one reset.
  void Replace(JobRows rows);
  void Append(const std::wstring& text);
  void Remove(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  JobRows m_rows;
};

class JobList : public QListView {
  Q_OBJECT

 public:
  explicit JobList(QWidget* parent);

  int count() const;
  const JobRows& Rows() const { return m_model->Rows(); }
  // The row's text as it shows, and its fields as listed (std::nullopt for a row without any).
  QString Text(int row) const { return Rows().Text(static_cast<std::size_t>(row)); }
  std::optional<QStringList> KeptFields(int row) const { return Rows().Fields(static_cast<std::size_t>(row)); }

  void Clear();
  void Replace(JobRows rows) { m_model->Replace(std::move(rows)); }
  // A row of plain text at the end, and the removal of one row: for a caller outside any listing.
  void addItem(const QString& text);
  void RemoveRow(int row) { m_model->Remove(row); }

  // The number of selected lines, as a signed 16-bit count, and the selected line, if any.
  std::int16_t SelectedCount() const;
  std::optional<int> SelectedRow() const;
  void SelectRow(int row);
  QRect RowRect(int row) const;

  // What the user can change in the list without a listing: the selected and the current line, how far
  // it is scrolled.
  struct ViewState {
    std::optional<int> selected;
    int current = -1;
    int scrolled = 0;
    bool operator==(const ViewState& other) const {
      return selected == other.selected && current == other.current && scrolled == other.scrolled;
    }
    bool operator!=(const ViewState& other) const { return !(*this == other); }
    // As a refill leaves the list: nothing selected, no current line, scrolled to the top.
    bool AsRefilled() const { return !selected && current < 0 && scrolled == 0; }
  };
  ViewState View() const;

 signals:
  void Click();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;

 private:
  static constexpr int kRowsLaidOutAtOnce = 20000;

  JobRowsModel* m_model;
};
