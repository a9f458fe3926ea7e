// A list that keeps the texts a listing appends, as a list control would.
#pragma once

#include "ItemList.h"

#include <string>
#include <utility>
#include <vector>

class TextList : public ItemList {
 public:
  TextList() = default;
  explicit TextList(std::vector<std::wstring> initialItems) : items(std::move(initialItems)) {}

  void AddItem(const std::wstring& text) override;

  std::vector<std::wstring> items;
};
