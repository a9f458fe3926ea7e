// The layer's own reader of IPP answers: it builds the ipp_t the queries read, keeps only the attributes
// the request is read for, and survives a malformed attribute by dropping that attribute (or the one job or
// printer it belongs to), so one bad job never empties a list. It names what it dropped for the trace.
#pragma once

#include "CupsConnection.h"
#include "IppValues.h"
#include "Outcome.h"

#include <cups/http.h>
#include <cups/ipp.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cupslayer {

// The attribute names an answer is read for; every other attribute is skipped as it passes.
class WantedNames {
 public:
  // Every name: for a request that asked for all attributes, or a group of them.
  static WantedNames Every();
  static WantedNames Of(std::initializer_list<const char*> names);
  // What the layer reads of the answer to this request: the names in its requested-attributes (every name
  // when it asks for "all" or a group such as "job-description"), and the attributes the layer reads of
  // every answer whatever it asked for (status-message, the notify-* and job-id of the subscription
  // requests, a document's format and compression).
  static WantedNames ForRequest(ipp_t* request);

  void Add(std::string_view name);
  bool WantsEvery() const { return m_every; }
  // The wanted name's number, or -1 when the name is not wanted. Every name is wanted when WantsEvery();
  // then a name gets a number the first time it is asked, up to kMostNumberedNames names, and kUnnumbered
  // after them (wanted, but not told apart: the reader keeps every attribute of such a name).
  int IndexOf(std::string_view name);
  static constexpr std::size_t kMostNumberedNames = 4096;
  static constexpr int kUnnumbered = 1 << 30;
  std::size_t LongestName() const { return m_longest; }

 private:
  bool m_every = false;
  std::size_t m_longest = 0;
  std::unordered_map<std::string, int> m_index;
  std::string m_lookup;  // the name being looked up, kept to spare an allocation per attribute
};

// Where the answer's bytes come from.
class AnswerSource {
 public:
  enum class Failure { None, CutOff, TooLarge, TimedOut, Cancelled };

  virtual ~AnswerSource() = default;
  // Up to size bytes into buffer: how many came, 0 at the clean end of the answer, negative on a failure
  // (then LastFailure() says which).
  virtual long Read(unsigned char* buffer, std::size_t size) = 0;
  Failure LastFailure() const { return m_failure; }

 protected:
  Failure m_failure = Failure::None;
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
// the read fails (TooLarge, TimedOut, Cancelled). The end of the body before its announced length, or a
// broken connection, is CutOff.
class ConnectionAnswerSource : public AnswerSource {
 public:
  ConnectionAnswerSource(http_t* http, std::size_t mostBytes, const Deadline& deadline)
      : m_http(http), m_mostBytes(mostBytes), m_deadline(deadline) {}
  long Read(unsigned char* buffer, std::size_t size) override;
  std::size_t BytesRead() const { return m_read; }

 private:
  long Fail(Failure failure) {
    m_failure = failure;
    return -1;
  }

  http_t* m_http;
  std::size_t m_mostBytes;
  const Deadline& m_deadline;
  std::size_t m_read = 0;
};

// How much of the source is the answer.
enum class AnswerExtent {
  WholeBody,  // the answer is the whole body: read on past the end tag to the body's end
  IppPart,    // a document follows the IPP part: read not a byte past the end tag
};

struct AnswerRead {
  enum class Failure { None, NotIpp, CutOff, TooLarge, TimedOut, Cancelled };

  IppPtr answer;  // null unless failure is None
  Failure failure = Failure::None;
  // For WholeBody: whether the body was read to its end, so the connection can carry the next request.
  bool bodyEnded = false;
  // What was dropped, one text each ("job group 3: attribute job-name dropped: an integer of 2 bytes"),
  // the first kMostDroppedTexts of them; droppedCount counts them all.
  std::vector<std::string> dropped;
  std::size_t droppedCount = 0;

  bool Ok() const { return failure == Failure::None; }
};

// Takes the groups of one tag out of an answer as each is read whole, instead of their being kept in the
// answer: a long queue's jobs become the layer's values one group at a time, and the answer never holds
// them all (libcups keeps an attribute in about 64 bytes, three times what it takes in the answer).
class GroupTaker {
 public:
  virtual ~GroupTaker() = default;
  // The tag of the groups taken (IPP_TAG_JOB).
  virtual ipp_tag_t Tag() const = 0;
  // A read begins: what earlier reads of the request took is forgotten (a request sent again).
  virtual void Begin() = 0;
  // One sound group of that tag, read whole, as an answer that holds it alone; it is gone after the call.
  virtual void Take(ipp_t* group) = 0;
};

// Reads one IPP answer (RFC 8010 encoding) from the source into an ipp_t as libcups would give it (group
// tags, separators between groups of the same tag, value tags), keeping of the wanted names the first
// attribute of each name in a group and at most limits::kMostValuesPerAttribute values of it. Groups
// that keep no wanted attribute are left out. A malformed attribute is dropped, with its whole group when
// it is the group's key (job-id of a job, printer-name of a printer, notify-sequence-number of an event);
// an answer that ends inside a group drops that group. Fails only for what is not an IPP answer at all (a
// header that is not IPP), or when the source fails. With a taker, the sound groups of its tag go to it
// as they come and not into the answer.
AnswerRead ReadIppAnswer(AnswerSource& source, WantedNames& wanted, AnswerExtent extent, GroupTaker* taker = nullptr);

// The failure in words for the trace ("over the size limit", ...); "" for none.
const char* AnswerFailureText(AnswerRead::Failure failure);

// What a failed read makes of the request: TooLarge past the byte limit, TimedOut or Cancelled at the
// deadline, ServerLost for a connection that broke, Refused for an answer that is not IPP (the server
// answered, with something the layer cannot use: no reason to take it for lost).
OutcomeKind OutcomeKindOf(AnswerRead::Failure failure);

// Writes the dropped parts as trace lines, each after the request's own name.
void TraceDropped(const std::string& request, const AnswerRead& read);

}  // namespace cupslayer
