// A list for tests that keeps what a listing appends, job lines with their fields.
#pragma once

#include "ItemList.h"

#include <string>
#include <vector>

class RecordingList : public ItemList {
 public:
  RecordingList() = default;
  explicit RecordingList(std::vector<std::wstring> initialItems) : items(std::move(initialItems)) {}

  void AddItem(const std::wstring& text) override { items.push_back(text); }
  void AddJobLine(const JobLine& line) override {
    jobLines.push_back(line);
    ItemList::AddJobLine(line);
  }

  std::vector<std::wstring> items;
  std::vector<JobLine> jobLines;
};
