// A list for tests that keeps what a listing appends: the texts, and the job lines with their fields.
#pragma once

#include "TextList.h"

#include <vector>

class RecordingList : public TextList {
 public:
  using TextList::TextList;

  // Keeps the line, then appends its text as every list does.
  void AddJobLine(const JobLine& line) override;

  std::vector<JobLine> jobLines;
};
