// Mapping job-state to JOB_INFO_1 Status.
#include "JobStatus.h"

#include <cups/ipp.h>

namespace cupslayer {

// The switch covers the seven IPP states, 3 (pending) to 9 (completed). Any other number, such as
// the 0 JobQuery passes as its default, gives 0, so callers cannot tell it from pending.
DWORD JobStatusFromJobState(int jobState) {
  switch (jobState) {
    case IPP_JSTATE_PENDING:
      return 0;
    case IPP_JSTATE_HELD:
      return JOB_STATUS_PAUSED;
    case IPP_JSTATE_PROCESSING:
      return JOB_STATUS_PRINTING;
    case IPP_JSTATE_STOPPED:
      return JOB_STATUS_PAUSED | JOB_STATUS_ERROR;
    case IPP_JSTATE_CANCELED:
      return JOB_STATUS_DELETED;
    case IPP_JSTATE_ABORTED:
      return JOB_STATUS_ERROR;
    case IPP_JSTATE_COMPLETED:
      return JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    default:
      return 0;
  }
}

}  // namespace cupslayer
