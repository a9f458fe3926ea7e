// The listing module's target list over the printer list. A row shows a control character in a name as a
// symbol (RowText), and its item keeps the module's exact name for what the window reads back. Once the
// window is closed, nothing more is appended to it. (Job lines go to the job list's rows, JobRows.)
#pragma once

#include "ItemList.h"

#include <Qt>

#include <QString>

class QListWidget;
class QListWidgetItem;

// The item data role under which an item whose row shows its text otherwise keeps the module's text as
// KeptFromWide keeps it (a QString).
constexpr int kKeptTextRole = Qt::UserRole + 3;

// The text kept with an item: the module's text exactly, where the row shows it otherwise; else the text
// the row shows.
QString KeptText(const QListWidgetItem& item);

class ListWidgetItems final : public ItemList {
 public:
  ListWidgetItems(QListWidget& list, const bool& windowClosed);
  ~ListWidgetItems() override;

  void AddItem(const std::wstring& text) override;

 private:
  QListWidget& m_list;
  const bool& m_windowClosed;
};
