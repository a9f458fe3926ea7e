// The listing module's target list over one of the window's list controls. Job lines keep their seven
// fields with their item, so that the details box shows each field under its own label whatever the names
// hold. Once the window is closed, nothing more is appended to it.
#pragma once

#include "ItemList.h"

#include <Qt>

class QListWidget;

// The item data role under which a job line's fields are kept, as a QStringList of seven.
constexpr int kJobFieldsRole = Qt::UserRole + 1;

class ListWidgetItems final : public ItemList {
 public:
  ListWidgetItems(QListWidget& list, const bool& windowClosed) : m_list(list), m_windowClosed(windowClosed) {}

  void AddItem(const std::wstring& text) override;
  void AddJobLine(const JobLine& line) override;

 private:
  QListWidget& m_list;
  const bool& m_windowClosed;
};
