// A list that prints each item as it is appended, one tagged line per item, in UTF-8.
#pragma once

#include "ItemList.h"

#include <cstddef>
#include <string>
#include <utility>

class PrintingList : public ItemList {
 public:
  // Each item is printed as "<tag> <text>".
  explicit PrintingList(std::string tag) : m_tag(std::move(tag)) {}

  void AddItem(const std::wstring& text) override;

  std::size_t Count() const { return m_count; }

 private:
  std::string m_tag;
  std::size_t m_count = 0;
};

// The UTF-8 form of a wide text, with "\" and control characters written as "\\" and "\xHH" so that
// every item stays on one line of its own.
std::string PrintableUtf8(const std::wstring& text);

// Writes one line to standard output and flushes it, so that a reader sees it even if the program dies.
void PrintLine(const std::string& line);
