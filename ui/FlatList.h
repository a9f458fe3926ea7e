// The window's list control: flat, one column, single selection, kept in the order appended, cut off at
// its right edge, and raising Click when the user selects an item with the mouse or the keyboard.
#pragma once

#include <QListWidget>

#include <cstdint>

// Sets a list view up as the window's lists look: flat box, single selection, no sorting, no wrapping,
// cut off at the right edge, rows of one height.
void ShowAsFlatList(QListView& list);

class FlatList : public QListWidget {
  Q_OBJECT

 public:
  explicit FlatList(QWidget* parent);

  // The number of selected items, as a signed 16-bit count.
  std::int16_t SelectedCount() const;
  // The text kept with the selected item (KeptText), which its row may show otherwise; "" when none is
  // selected.
  QString SelectedText() const;
  // The selected item, or none.
  QListWidgetItem* SelectedItem() const;

 signals:
  void Click();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;
};
