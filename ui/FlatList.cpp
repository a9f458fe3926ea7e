// The window's list control.
#include "FlatList.h"

#include "ListWidgetItems.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

void ShowAsFlatList(QListView& list) {
  list.setFrameShape(QFrame::Box);
  list.setFrameShadow(QFrame::Plain);
  list.setLineWidth(1);
  list.setSelectionMode(QAbstractItemView::SingleSelection);
  list.setWordWrap(false);
  list.setTextElideMode(Qt::ElideNone);
  list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Every row has the font's height, so the list need not measure each of a million job lines.
  list.setUniformItemSizes(true);
  list.setAutoScroll(false);
}

FlatList::FlatList(QWidget* parent) : QListWidget(parent) {
  ShowAsFlatList(*this);
  setSortingEnabled(false);
  connect(this, &QListWidget::itemClicked, this, &FlatList::Click);
}

std::int16_t FlatList::SelectedCount() const {
  const qsizetype count = selectedItems().size();
  return static_cast<std::int16_t>(std::min<qsizetype>(count, INT16_MAX));
}

QListWidgetItem* FlatList::SelectedItem() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

QString FlatList::SelectedText() const {
  const QListWidgetItem* item = SelectedItem();
  return item != nullptr ? KeptText(*item) : QString();
}

void FlatList::keyPressEvent(QKeyEvent* event) {
  const QListWidgetItem* before = SelectedItem();
  QListWidget::keyPressEvent(event);
  const QListWidgetItem* after = SelectedItem();
  if (after != nullptr && after != before) emit Click();
}

void FlatList::updateGeometries() {
  QListWidget::updateGeometries();
  // A line wider than the list is cut off at the right edge, and there is nothing to scroll to sideways.
  horizontalScrollBar()->setRange(0, 0);
}
