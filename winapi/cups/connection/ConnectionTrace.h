// The connection's trace lines: a connect, and each request with what became of it (statuses,
// authentication and why it failed, a resend, an upgrade to TLS, a busy server asked again) and its time.
#pragma once

#include "CupsConnection.h"

#include <string>

namespace cupslayer {

// What happened on the way to a request's outcome, for its trace line.
struct ExchangeNote {
  http_status_t http = HTTP_STATUS_NONE;  // the last HTTP status the server sent
  const char* failure = nullptr;          // why there is no answer
  int authentications = 0;                // calls for authentication taken up
  bool authenticated = false;
  bool resent = false;  // once more on a new connection
  bool upgradeTried = false;
  bool upgraded = false;
  int busyRetries = 0;
  std::string authScheme;  // the scheme the server asked for, or the one answered with
  std::string authWhy;     // why the server's call for authentication was not answered
};

// The request's operation and the queue, job, document and subscription it is about.
std::string TracedRequest(ipp_t* request);
// Why a wait ended: the program closing, the deadline, else otherwise.
const char* DeadlineFailure(const Deadline& deadline, const char* otherwise);

void TraceConnect(const ServerAddress& server, bool connected, const Deadline& deadline,
                  Deadline::Clock::time_point started);
// Which scheme the server asked for or was answered with and, when it could not be answered, why; for
// Kerberos (Negotiate) the Kerberos library is asked (no ticket, an expired one, no principal for the
// server). Only the schemes' names are noted, never a credential.
void NoteAuthentication(http_t* http, bool answered, ExchangeNote& note);
// One line for a request (an IPP request, "GET /ppd/..."): with what answered it ("successful-ok", "2048
// bytes"), or empty when nothing did.
void TraceRequest(const std::string& what, const std::string& answer, const Outcome& outcome, const ExchangeNote& note,
                  const Deadline& deadline, Deadline::Clock::time_point started);

}  // namespace cupslayer
