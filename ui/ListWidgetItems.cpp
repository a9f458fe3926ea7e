// Appending the module's items to the printer list.
#include "ListWidgetItems.h"

#include "RowText.h"
#include "WideText.h"

#include <QListWidget>

QString KeptText(const QListWidgetItem& item) {
  const QVariant kept = item.data(kKeptTextRole);
  return kept.isValid() ? kept.toString() : item.text();
}

ListWidgetItems::ListWidgetItems(QListWidget& list, const bool& windowClosed)
    : m_list(list), m_windowClosed(windowClosed) {}

ListWidgetItems::~ListWidgetItems() {
  if (m_windowClosed || m_shown.isEmpty()) return;
  const int first = m_list.count();
  m_list.addItems(m_shown);
  for (auto& [row, kept] : m_kept) m_list.item(first + static_cast<int>(row))->setData(kKeptTextRole, std::move(kept));
}

void ListWidgetItems::AddItem(const std::wstring& text) {
  if (m_windowClosed) return;
  m_shown << RowText(BoundedForShowing(QStringFromWide(text)));
  // A name copied directly and shown as it stands is kept as it shows.
  if (CopiesDirectly(text) && !HoldsCharactersShownAsSymbols(text) && !NeedsBoundingForShowing(text)) return;
  QString kept = KeptFromWide(text);
  if (kept != m_shown.back()) m_kept.emplace_back(m_shown.size() - 1, std::move(kept));
}
