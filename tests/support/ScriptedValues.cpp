// Building scripted printers, jobs and queues.
#include "ScriptedValues.h"

#include <utility>

namespace testsupport {

// Fields without a parameter stay zero through the empty initializer.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

spoolerlayer::PrinterValues Printer(std::string name) {
  spoolerlayer::PrinterValues printer;
  printer.name = std::move(name);
  return printer;
}

// The weekday is set by hand to match the fixed date, so changing the date means changing it too.
// At leaves the milliseconds at 0, hence the separate value here.
spoolerlayer::JobValues Job(DWORD id, std::string user, std::string machine, std::string document, DWORD pages) {
  spoolerlayer::JobValues job;
  job.jobId = id;
  job.printerName = "Office";
  job.userName = std::move(user);
  job.machineName = std::move(machine);
  job.document = std::move(document);
  job.totalPages = pages;
  job.submitted = At(2024, 3, 5, 9, 4, 7);
  job.submitted.wDayOfWeek = 2;
  job.submitted.wMilliseconds = 999;
  return job;
}

// Takes pages before the document, the reverse of the longer overload, so that the document can
// have a default.
spoolerlayer::JobValues Job(DWORD id, DWORD pages, std::string document) {
  return Job(id, "clerk7", "PC7", std::move(document), pages);
}

// Sets just the jobs; the queue's other settings keep their defaults.
scripted::Queue QueueOf(std::vector<spoolerlayer::JobValues> jobs) {
  scripted::Queue queue;
  queue.jobs = std::move(jobs);
  return queue;
}

}  // namespace testsupport
