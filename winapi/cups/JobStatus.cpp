// Mapping job-state to JOB_INFO_1 Status.
#include "JobStatus.h"

namespace cupslayer {

DWORD JobStatusFromJobState(int jobState) {
  switch (jobState) {
    case 3:  // pending
      return 0;
    case 4:  // pending-held
      return JOB_STATUS_PAUSED;
    case 5:  // processing
      return JOB_STATUS_PRINTING;
    case 6:  // processing-stopped
      return JOB_STATUS_PAUSED | JOB_STATUS_ERROR;
    case 7:  // canceled
      return JOB_STATUS_DELETED;
    case 8:  // aborted
      return JOB_STATUS_ERROR;
    case 9:  // completed
      return JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    default:
      return 0;
  }
}

}  // namespace cupslayer
