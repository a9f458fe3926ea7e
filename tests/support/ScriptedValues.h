// Builders of what tests script the scripted spooler with: submission times, printers, jobs and queues.
#pragma once

#include "ScriptedSpooler.h"

#include <string>
#include <vector>

namespace testsupport {

// A submission time to the second; the day of the week and the milliseconds are 0.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second);

// A printer with this name and nothing else.
spoolerlayer::PrinterValues Printer(std::string name);

// A job of queue Office submitted at 09:04:07 on Tuesday 5 March 2024, with milliseconds (999) that no
// job line shows.
spoolerlayer::JobValues Job(DWORD id, std::string user, std::string machine, std::string document, DWORD pages);

// The same job, of user clerk7 on machine PC7.
spoolerlayer::JobValues Job(DWORD id, DWORD pages, std::string document = "doc");

// A queue of these jobs that answers every call.
scripted::Queue QueueOf(std::vector<spoolerlayer::JobValues> jobs);

}  // namespace testsupport
