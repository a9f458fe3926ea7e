// Recording appended job lines.
#include "RecordingList.h"

void RecordingList::AddJobLine(const JobLine& line) {
  jobLines.push_back(line);
  TextList::AddJobLine(line);
}
