// The listing module's target list over one of the window's list controls. A row shows a control
// character in a name as a symbol (RowText), and its item keeps the text itself for what the window reads
// back: a printer item the module's exact name, a job line item its seven fields, so that the details box
// shows each field under its own label whatever the names hold. Once the window is closed, nothing more is
// appended to it.
//
// A job list is rebuilt while the listing yields after every record, and the list view lays out all of
// its rows on each yield that follows an appended row: a queue of 10,000 jobs took seconds that way. So
// the items of a rebuild can be kept back and appended together once the listing has returned.
#pragma once

#include "ItemList.h"

#include <Qt>

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QListWidgetItem;

// The item data roles under which a job line's fields are kept: where each field ends in the item's text
// (a QList<int> of seven), or, for a line whose text is not its fields joined as they stand, the fields
// themselves (a QStringList of seven).
constexpr int kJobFieldEndsRole = Qt::UserRole + 1;
constexpr int kJobFieldsRole = Qt::UserRole + 2;
// The item data role under which an item whose row shows its text otherwise keeps the module's text as
// KeptFromWide keeps it (a QString).
constexpr int kKeptTextRole = Qt::UserRole + 3;

// The seven fields kept with a job line's item, or std::nullopt for an item that has none.
std::optional<QStringList> KeptJobFields(const QListWidgetItem& item);

// The text kept with an item: the module's text exactly, where the row shows it otherwise; else the text
// the row shows.
QString KeptText(const QListWidgetItem& item);

class ListWidgetItems final : public ItemList {
 public:
  ListWidgetItems(QListWidget& list, const bool& windowClosed);
  ~ListWidgetItems() override;

  void AddItem(const std::wstring& text) override;
  void AddJobLine(const JobLine& line) override;

  // From now on items are kept back instead of appended, until AppendKeptItems.
  void KeepItemsBack() { m_keepingBack = true; }
  // Appends the kept items in their order, unless the window has been closed meanwhile, and appends
  // later items at once again.
  void AppendKeptItems();
  // Whether the kept items are exactly the list's items: the same texts with the same fields kept.
  bool KeptItemsMatchTheList() const;

 private:
  void Append(std::unique_ptr<QListWidgetItem> item);

  QListWidget& m_list;
  const bool& m_windowClosed;
  bool m_keepingBack = false;
  std::vector<std::unique_ptr<QListWidgetItem>> m_kept;
};
