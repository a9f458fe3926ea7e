// The installed runner of the window's pending events.
#include "PendingEvents.h"

#include <utility>

namespace {
PendingEventsRunner& InstalledRunner() {
  static PendingEventsRunner runner;
  return runner;
}
}  // namespace

void SetPendingEventsRunner(PendingEventsRunner runner) { InstalledRunner() = std::move(runner); }

void RunPendingEvents() {
  const PendingEventsRunner& runner = InstalledRunner();
  if (runner) runner();
}
