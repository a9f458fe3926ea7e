// Appending the module's items to the printer list.
#include "ListWidgetItems.h"

#include "RowText.h"
#include "WideText.h"

#include <QListWidget>

#include <memory>

QString KeptText(const QListWidgetItem& item) {
  const QVariant kept = item.data(kKeptTextRole);
  return kept.isValid() ? kept.toString() : item.text();
}

ListWidgetItems::ListWidgetItems(QListWidget& list, const bool& windowClosed)
    : m_list(list), m_windowClosed(windowClosed) {}

ListWidgetItems::~ListWidgetItems() = default;

void ListWidgetItems::AddItem(const std::wstring& text) {
  // The flag is a reference read afresh for each item, since the window can close while a listing
  // lets events run.
  if (m_windowClosed) return;
  auto item = std::make_unique<QListWidgetItem>(RowText(QStringFromWide(text)));
  QString kept = KeptFromWide(text);
  // A line feed shows as U+240A but is kept as U+000A, so the role is set; where both agree,
  // KeptText falls back to the row's text.
  if (kept != item->text()) item->setData(kKeptTextRole, std::move(kept));
  m_list.addItem(item.release());
}
