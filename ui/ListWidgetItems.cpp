// Appending the module's items to a list control.
#include "ListWidgetItems.h"

#include <QListWidget>
#include <QStringList>

void ListWidgetItems::AddItem(const std::wstring& text) {
  if (m_windowClosed) return;
  m_list.addItem(QString::fromStdWString(text));
}

void ListWidgetItems::AddJobLine(const JobLine& line) {
  if (m_windowClosed) return;
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(line.Fields.size()));
  for (const std::wstring& field : line.Fields) fields << QString::fromStdWString(field);
  auto* item = new QListWidgetItem(QString::fromStdWString(line.Text()));
  item->setData(kJobFieldsRole, fields);
  m_list.addItem(item);
}
