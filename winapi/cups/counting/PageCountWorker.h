// The layer's page counter: threads that fetch the documents of queued jobs whose pages the server does not
// give, count them in sandboxes of their own and keep the counts. The listings never wait for it: they ask
// for a job to be counted (JobPageCounter.h) and show its pages once the count is in.
#pragma once

namespace cupslayer {

struct PageCountWorker {
  // How many counts run at once: the processors the program may run on, as many as the machine's memory
  // holds at limits::kCountMemoryShare each. Twice as many threads fetch, so that the next documents are in
  // memory when a count ends.
  static unsigned Workers();
};

}  // namespace cupslayer
