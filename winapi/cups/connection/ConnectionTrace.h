// The trace lines of the connection: a connect, and each request with what became of it (its statuses,
// authentication and why it failed, a resend, an upgrade to TLS, a busy server asked again) and how long
// it took.
#pragma once

#include "CupsConnection.h"
#include "Outcome.h"

#include <cups/http.h>
#include <cups/ipp.h>

#include <cstddef>
#include <string>

namespace cupslayer {

// What happened on the way to a request's outcome, for its trace line.
struct ExchangeNote {
  http_status_t http = HTTP_STATUS_NONE;  // the last HTTP status the server sent
  const char* failure = nullptr;          // why there is no answer, when there is none
  bool authenticated = false;             // the server asked for authentication and was answered
  bool resent = false;                    // sent once more on a new connection
  bool upgraded = false;                  // the server required encryption and the connection was upgraded
  int busyRetries = 0;                    // how often a busy server was asked again
  std::string authScheme;                 // the scheme the server asked for, or the one answered with
  std::string authWhy;                    // why the server's call for authentication was not answered
};

// The request as the trace names it: its operation, and the queue, job, document and subscription it is
// about.
std::string TracedRequest(ipp_t* request);

// "cannot connect to ...: why" where the deadline is the reason, else otherwise.
const char* DeadlineFailure(const Deadline& deadline, const char* otherwise);

void TraceConnect(const ServerAddress& server, bool connected, const Deadline& deadline,
                  Deadline::Clock::time_point started);
// After the program answered the server's call for authentication (answered) or could not: which scheme
// the server asked for (its WWW-Authenticate) or was answered with and, when it could not be answered, why.
// For Kerberos (Negotiate) the Kerberos library is asked what stood in the way: no ticket, an expired one,
// no principal for the server. Only the schemes' names are noted, never a credential.
void NoteAuthentication(http_t* http, bool answered, ExchangeNote& note);

// One line for an IPP request: its answer's status, or why there is none; answer may be null.
void TraceExchange(ipp_t* request, ipp_t* answer, const Outcome& outcome, const ExchangeNote& note,
                   const Deadline& deadline, Deadline::Clock::time_point started);
// One line for a GET of a file (a PPD).
void TraceGet(const std::string& resource, std::size_t bytes, const Outcome& outcome, const ExchangeNote& note,
              const Deadline& deadline, Deadline::Clock::time_point started);

}  // namespace cupslayer
