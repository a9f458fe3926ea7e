// Reading IPP answers as they arrive: a splitter cuts the answer into its groups by the encoding's framing
// and ippReadIO reads each kept group, so one bad job or printer never empties a list.
#pragma once

#include "IppValues.h"
#include "Outcome.h"

#include <cups/ipp.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cupslayer {

// The attribute names an answer is read for; every other attribute is skipped unkept as it passes.
class WantedNames {
 public:
  static WantedNames Every() { return WantedNames(true); }
  // The names in the request's requested-attributes (every name for "all" or a group such as
  // "job-description"), and those the layer reads of every answer (status-message, notify-*, ...).
  static WantedNames ForRequest(ipp_t* request);

  void Add(std::string_view name);
  bool WantsEvery() const { return m_every; }
  // The name's number (a second attribute of it in a group is left out), -1 when it is not wanted.
  int IndexOf(const std::string& name) const;
  static constexpr int kUnnumbered = 1 << 30;

 private:
  explicit WantedNames(bool every = false) : m_every(every) {}

  bool m_every = false;
  std::unordered_map<std::string, int> m_index;
};

// Where the answer's bytes come from.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // Up to size bytes: how many came, 0 at the answer's clean end, negative on a failure.
  virtual long Read(unsigned char* buffer, std::size_t size) = 0;
  bool Failed() const { return failure != nullptr; }

  OutcomeKind failureKind = OutcomeKind::Answered;  // of a read that failed, and why
  const char* failure = nullptr;

 protected:
  long Fail(OutcomeKind kind, const char* why) {
    failureKind = kind;
    failure = why;
    return -1;
  }
};

// An answer already in memory.
class MemoryAnswerSource : public AnswerSource {
 public:
  explicit MemoryAnswerSource(std::string_view bytes) : m_bytes(bytes) {}
  long Read(unsigned char* buffer, std::size_t size) override {
    const std::size_t taken = m_bytes.copy(reinterpret_cast<char*>(buffer), size, m_next);
    m_next += taken;
    return static_cast<long>(taken);
  }

 private:
  std::string_view m_bytes;
  std::size_t m_next = 0;
};

// How much of the source is the answer.
enum class AnswerExtent {
  WholeBody,  // the answer is the whole body: read on past the end tag to the body's end
  IppPart,    // a document follows the IPP part: read not a byte past the end tag
};

struct AnswerRead {
  IppPtr answer;                  // null when no answer could be read
  Outcome outcome;                // the answer's own, or why there is none
  const char* failure = nullptr;  // why there is no answer, for the trace
  bool bodyEnded = false;         // WholeBody read to its end: the connection can carry the next request
  // What was dropped ("job group 3 dropped: ..."), the first limits::kMostDroppedTexts; droppedCount of all.
  std::vector<std::string> dropped;
  std::size_t droppedCount = 0;
};

// Takes the job or printer groups as each is read instead of their being kept in the answer, so a long answer is
// never held whole (libcups keeps an attribute in about 64 bytes).
class GroupTaker {
 public:
  virtual ~GroupTaker() = default;
  virtual void Begin() = 0;             // a read begins (again): forget what was taken
  virtual void Take(ipp_t* group) = 0;  // one sound group, as an answer that holds it alone
};

// Reads one IPP answer (RFC 8010), keeping of the wanted names the first attribute of each name in a group
// and at most limits::kMostValuesPerAttribute values. A group libcups cannot read, or inside which the
// answer ends, is dropped whole. Fails for what is not IPP, more than limits::kMostAnswerGroups groups, or
// the source's failure.
AnswerRead ReadIppAnswer(AnswerSource& source, const WantedNames& wanted, AnswerExtent extent,
                         GroupTaker* taker = nullptr);

}  // namespace cupslayer
