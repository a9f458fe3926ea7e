// The list that a listing appends to. The window adapts its list controls to it; tests use plain vectors.
#pragma once

#include "JobLine.h"

#include <string>

class ItemList {
 public:
  virtual ~ItemList() = default;

  // Appends one text item after the items already there.
  virtual void AddItem(const std::wstring& text) = 0;

  // Appends one job's line. A list that keeps the line's fields with its item overrides this; by default
  // only the line's text is appended.
  virtual void AddJobLine(const JobLine& line) { AddItem(line.Text()); }
};
