// The Windows job status bits for a CUPS job-state.
#pragma once

#include "SpoolerApi.h"

namespace cupslayer {

// pending: no bit; held: paused; processing: printing; stopped: paused with an error (the printer stopped
// it); canceled: deleted; aborted: error; completed: printed and complete.
DWORD JobStatusFromJobState(int jobState);

}  // namespace cupslayer
