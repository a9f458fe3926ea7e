// Appending the module's items to a list control.
#include "ListWidgetItems.h"

#include "RowText.h"
#include "WideText.h"

#include <QListWidget>
#include <QStringList>

#include <limits>
#include <utility>

namespace {

// The fields with the job line's separator between them, written in one pass into one text, and where
// each field ends in it; std::nullopt when a field cannot be copied as it stands or does not show in a row
// as it stands.
std::optional<std::pair<QString, QList<int>>> JoinedDirectly(const JobLine& line) {
  std::size_t length = line.Fields.size() - 1;
  for (const std::wstring& field : line.Fields) {
    if (!CopiesDirectly(field) || HoldsCharactersShownAsSymbols(field)) return std::nullopt;
    length += field.size();
  }
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
  QList<int> ends;
  ends.reserve(static_cast<qsizetype>(line.Fields.size()));
  char16_t* start = reinterpret_cast<char16_t*>(text.data());
  char16_t* out = start;
  for (std::size_t i = 0; i < line.Fields.size(); ++i) {
    if (i > 0) *out++ = static_cast<char16_t>(kJobLineSeparator);
    CopyDirectly(line.Fields[i], out);
    out += line.Fields[i].size();
    ends << static_cast<int>(out - start);
  }
  return std::make_pair(std::move(text), std::move(ends));
}

}  // namespace

std::optional<QStringList> KeptJobFields(const QListWidgetItem& item) {
  const QVariant fields = item.data(kJobFieldsRole);
  if (fields.isValid()) return fields.toStringList();
  const QVariant kept = item.data(kJobFieldEndsRole);
  if (!kept.isValid()) return std::nullopt;
  const QList<int> ends = kept.value<QList<int>>();
  const QString text = item.text();
  QStringList split;
  split.reserve(ends.size());
  int start = 0;
  for (const int end : ends) {
    if (end < start || end > text.size()) return std::nullopt;
    split << text.mid(start, end - start);
    start = end + 1;  // past the separator
  }
  return split;
}

QString KeptText(const QListWidgetItem& item) {
  const QVariant kept = item.data(kKeptTextRole);
  return kept.isValid() ? kept.toString() : item.text();
}

ListWidgetItems::ListWidgetItems(QListWidget& list, const bool& windowClosed)
    : m_list(list), m_windowClosed(windowClosed) {}

// Items still kept back are deleted with their unique_ptrs.
ListWidgetItems::~ListWidgetItems() = default;

void ListWidgetItems::Append(std::unique_ptr<QListWidgetItem> item) {
  if (m_keepingBack) {
    m_kept.push_back(std::move(item));
  } else {
    m_list.addItem(item.release());
  }
}

void ListWidgetItems::AppendKeptItems() {
  m_keepingBack = false;
  std::vector<std::unique_ptr<QListWidgetItem>> kept = std::move(m_kept);
  m_kept.clear();
  if (m_windowClosed) return;
  for (std::unique_ptr<QListWidgetItem>& item : kept) m_list.addItem(item.release());
}

bool ListWidgetItems::KeptItemsMatchTheList() const {
  if (static_cast<std::size_t>(m_list.count()) != m_kept.size()) return false;
  for (std::size_t row = 0; row < m_kept.size(); ++row) {
    const QListWidgetItem& shown = *m_list.item(static_cast<int>(row));
    const QListWidgetItem& kept = *m_kept[row];
    if (shown.text() != kept.text() || shown.data(kJobFieldEndsRole) != kept.data(kJobFieldEndsRole) ||
        shown.data(kJobFieldsRole) != kept.data(kJobFieldsRole)) {
      return false;
    }
  }
  return true;
}

void ListWidgetItems::AddItem(const std::wstring& text) {
  if (m_windowClosed) return;
  auto item = std::make_unique<QListWidgetItem>(RowText(QStringFromWide(text)));
  QString kept = KeptFromWide(text);
  if (kept != item->text()) item->setData(kKeptTextRole, std::move(kept));
  Append(std::move(item));
}

void ListWidgetItems::AddJobLine(const JobLine& line) {
  if (m_windowClosed) return;
  // Most lines are their fields joined as they stand: one text, and where each field ends in it.
  if (std::optional<std::pair<QString, QList<int>>> joined = JoinedDirectly(line)) {
    auto item = std::make_unique<QListWidgetItem>(std::move(joined->first));
    item->setData(kJobFieldEndsRole, QVariant::fromValue(std::move(joined->second)));
    Append(std::move(item));
    return;
  }
  // Otherwise the line is converted whole, as the decoder may treat a character differently at the start
  // of a field, and shown in one row; the fields are kept as converted one by one, control characters and
  // all.
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(line.Fields.size()));
  for (const std::wstring& field : line.Fields) fields << QStringFromWide(field);
  auto item = std::make_unique<QListWidgetItem>(RowText(QStringFromWide(line.Text())));
  item->setData(kJobFieldsRole, fields);
  Append(std::move(item));
}
