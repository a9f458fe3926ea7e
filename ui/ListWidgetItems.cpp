// Appending the module's items to a list control.
#include "ListWidgetItems.h"

#include "WideText.h"

#include <QListWidget>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// The fields with the job line's separator between them, written in one pass into one block.
QString Joined(const QStringList& fields) {
  qsizetype length = fields.size() - 1;
  for (const QString& field : fields) length += field.size();
  QString text(length, Qt::Uninitialized);
  QChar* out = text.data();
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) *out++ = QChar(kJobLineSeparator);
    std::copy(fields[i].cbegin(), fields[i].cend(), out);
    out += fields[i].size();
  }
  return text;
}

}  // namespace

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

void ListWidgetItems::AddItem(const std::wstring& text) {
  if (m_windowClosed) return;
  Append(std::make_unique<QListWidgetItem>(QStringFromWide(text)));
}

void ListWidgetItems::AddJobLine(const JobLine& line) {
  if (m_windowClosed) return;
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(line.Fields.size()));
  bool direct = true;
  for (const std::wstring& field : line.Fields) {
    bool copiedDirectly = false;
    fields << QStringFromWide(field, &copiedDirectly);
    direct = direct && copiedDirectly;
  }
  // The fields joined are the line's text whenever each was copied directly; otherwise the line is
  // converted whole, as the decoder may treat a character differently at the start of a field.
  QString text = direct ? Joined(fields) : QStringFromWide(line.Text());
  auto item = std::make_unique<QListWidgetItem>(std::move(text));
  item->setData(kJobFieldsRole, fields);
  Append(std::move(item));
}
