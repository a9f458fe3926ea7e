// Appending the module's items to a list control.
#include "ListWidgetItems.h"

#include <QListWidget>
#include <QStringList>

#include <utility>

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
  Append(std::make_unique<QListWidgetItem>(QString::fromStdWString(text)));
}

void ListWidgetItems::AddJobLine(const JobLine& line) {
  if (m_windowClosed) return;
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(line.Fields.size()));
  for (const std::wstring& field : line.Fields) fields << QString::fromStdWString(field);
  auto item = std::make_unique<QListWidgetItem>(QString::fromStdWString(line.Text()));
  item->setData(kJobFieldsRole, fields);
  Append(std::move(item));
}
