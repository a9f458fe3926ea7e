// The connection's trace lines: a connect, and each request with what became of it and its time.
#pragma once

#include "CupsConnection.h"

#include <string>

namespace cupslayer {

// What happened on the way to a request's outcome, for its trace line.
struct ExchangeNote {
  Deadline::Clock::time_point started = Deadline::Clock::now();
  http_status_t http = HTTP_STATUS_NONE;  // the last HTTP status the server sent
  const char* failure = nullptr;          // why there is no answer
  int authentications = 0;                // calls for authentication taken up
  bool authenticated = false;
  bool resent = false;  // once more on a new connection
  bool upgraded = false;
  int busyRetries = 0;
  std::string authScheme;  // the scheme the server asked for, or the one answered with
  std::string authWhy;     // why the server's call for authentication was not answered
};

// The request's operation and the queue, job, document and subscription it is about.
std::string TracedRequest(ipp_t* request);

// Which scheme the server asked for or was answered with and, for Kerberos, why it could not be answered.
// Only the schemes' names are noted, never a credential.
void NoteAuthentication(http_t* http, bool answered, ExchangeNote& note);
// One line for a request with what answered it ("successful-ok", "2048 bytes"), empty when nothing did.
void TraceRequest(const std::string& what, const std::string& answer, const Outcome& outcome, const ExchangeNote& note,
                  const Deadline& deadline);

}  // namespace cupslayer
