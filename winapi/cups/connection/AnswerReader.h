// Reading IPP answers as they arrive: a splitter cuts the answer into its groups (one job or printer each)
// by the encoding's framing alone, keeping of each group only the attributes the request is read for, and
// libcups' ippReadIO reads each kept group. A group libcups cannot read is dropped whole and named for the
// trace, so one bad job or printer never empties a list.
#pragma once

#include "CupsConnection.h"
#include "IppValues.h"
#include "Outcome.h"

#include <cups/http.h>
#include <cups/ipp.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cupslayer {

// The attribute names an answer is read for; every other attribute is skipped as it passes, unread and
// unkept, so an answer of attributes nobody asked for costs no memory.
class WantedNames {
 public:
  // Every name: for a request that asked for all attributes, or a group of them.
  static WantedNames Every();
  // What the layer reads of the answer to this request: the names in its requested-attributes (every name
  // when it asks for "all" or a group such as "job-description"), and the attributes the layer reads of
  // every answer whatever it asked for (status-message, the notify-* and job-id of the subscription
  // requests, a document's format and compression).
  static WantedNames ForRequest(ipp_t* request);

  void Add(std::string_view name);
  bool WantsEvery() const { return m_every; }
  // The wanted name's number (a second attribute of a numbered name in one group is left out), or -1
  // when the name is not wanted. With WantsEvery(), the names not added are kUnnumbered.
  int IndexOf(std::string_view name);
  static constexpr int kUnnumbered = 1 << 30;

 private:
  bool m_every = false;
  std::unordered_map<std::string, int> m_index;
  std::string m_lookup;  // the name being looked up, kept to spare an allocation per attribute
};

// Where the answer's bytes come from.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // Up to size bytes into buffer: how many came, 0 at the clean end of the answer, negative on a failure
  // (then FailureKind() says which: ServerLost, TooLarge, TimedOut or Cancelled).
  virtual long Read(unsigned char* buffer, std::size_t size) = 0;
  bool Failed() const { return m_why != nullptr; }
  OutcomeKind FailureKind() const { return m_kind; }
  const char* FailureText() const { return m_why; }  // the failure in words for the trace

 protected:
  long Fail(OutcomeKind kind, const char* why) {
    m_kind = kind;
    m_why = why;
    return -1;
  }

 private:
  OutcomeKind m_kind = OutcomeKind::Answered;
  const char* m_why = nullptr;
};

// An answer already in memory (tests, fuzzing).
class MemoryAnswerSource : public AnswerSource {
 public:
  explicit MemoryAnswerSource(std::string_view bytes) : m_bytes(bytes) {}
  long Read(unsigned char* buffer, std::size_t size) override;

 private:
  std::string_view m_bytes;
  std::size_t m_next = 0;
};

// The body of the answer on a connection, read by the deadline and at most mostBytes of it: past either,
// the read fails (TooLarge, TimedOut, Cancelled). A body that brings no byte for limits::kMostAnswerSilence
// is given up as TimedOut long before a far deadline: a server that hangs inside its answer. The end of
// the body before its announced length, or a broken connection, is ServerLost. armed is the deadline the
// connection's blocked reads look at; each read sets it to the earlier of the two.
class ConnectionAnswerSource : public AnswerSource {
 public:
  ConnectionAnswerSource(http_t* http, std::size_t mostBytes, const Deadline& deadline, Deadline& armed)
      : m_http(http), m_mostBytes(mostBytes), m_deadline(deadline), m_armed(armed) {}
  long Read(unsigned char* buffer, std::size_t size) override;

 private:
  http_t* m_http;
  std::size_t m_mostBytes;
  const Deadline& m_deadline;
  Deadline& m_armed;
  std::size_t m_read = 0;
};

// How much of the source is the answer.
enum class AnswerExtent {
  WholeBody,  // the answer is the whole body: read on past the end tag to the body's end
  IppPart,    // a document follows the IPP part: read not a byte past the end tag
};

struct AnswerRead {
  IppPtr answer;  // null when no answer could be read
  // The answer's own outcome (of its IPP status and status-message), or why there is none: Refused for
  // bytes that are not IPP (the server answered, with nothing the layer can use), TooLarge past the byte
  // limit or limits::kMostAnswerGroups groups, the source's failure otherwise.
  Outcome outcome;
  const char* failure = nullptr;  // why there is no answer, for the trace
  // For WholeBody: whether the body was read to its end, so the connection can carry the next request.
  bool bodyEnded = false;
  // What was dropped, one text each ("job group 3 dropped: IPP integer value not 4 bytes."), the first
  // limits::kMostDroppedTexts of them; droppedCount counts them all.
  std::vector<std::string> dropped;
  std::size_t droppedCount = 0;
};

// Takes the groups of one tag out of an answer as each is read, instead of their being kept in the
// answer: a long queue's jobs become the layer's values one group at a time, and the answer never holds
// them all (libcups keeps an attribute in about 64 bytes, three times what it takes in the answer).
class GroupTaker {
 public:
  virtual ~GroupTaker() = default;
  // The tag of the groups taken (IPP_TAG_JOB).
  virtual ipp_tag_t Tag() const = 0;
  // A read begins: what earlier reads of the request took is forgotten (a request sent again).
  virtual void Begin() = 0;
  // One sound group of that tag, as an answer that holds it alone; it is gone after the call.
  virtual void Take(ipp_t* group) = 0;
};

// Reads one IPP answer (RFC 8010 encoding) from the source into an ipp_t as libcups reads it (group tags,
// separators between groups of the same tag), keeping of the wanted names the first attribute of each name
// in a group and at most limits::kMostValuesPerAttribute values of it; collections, names longer than any
// keyword and values without an attribute are skipped. Groups that keep nothing are left out. A group
// libcups cannot read (a value its type cannot hold, values of two types, a string too long), or inside
// which the answer ends, is dropped whole. Fails only for what is not an IPP answer at all, an answer of
// more than limits::kMostAnswerGroups sound groups, or when the source fails. With a taker, the sound
// groups of its tag go to it as they come and not into the answer.
AnswerRead ReadIppAnswer(AnswerSource& source, WantedNames& wanted, AnswerExtent extent, GroupTaker* taker = nullptr);

// Writes the dropped parts as trace lines, each after the request's own name.
void TraceDropped(const std::string& request, const AnswerRead& read);

}  // namespace cupslayer
