// The listing module's target list over the printer list. A row shows a control character in a name as a
// symbol (RowText) and a name too costly to lay out bounded (BoundedForShowing); its item keeps the
// module's exact name for what the window reads back. The names are handed to the list together when the
// target goes (a list told of each of a hundred thousand printers one by one took most of a Refresh).
// Once the window is closed, nothing more is appended to it. (Job lines go to the job list's rows,
// JobRows.)
#pragma once

#include "ItemList.h"

#include <Qt>

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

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
  // Appends the names given, in their order, unless the window has been closed meanwhile.
  ~ListWidgetItems() override;

  void AddItem(const std::wstring& text) override;

 private:
  QListWidget& m_list;
  const bool& m_windowClosed;
  QStringList m_shown;
  // The rows (from the first appended) whose item keeps the module's name beside what it shows.
  std::vector<std::pair<qsizetype, QString>> m_kept;
};
