// Cutting an IPP answer into its groups as it arrives, keeping what the layer asked for, and having libcups
// read each group that was kept.
#include "AnswerReader.h"

#include "Limits.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <utility>

namespace cupslayer {
namespace {

using limits::kMostAttributeNameBytes;
using limits::kMostValuesPerAttribute;

// What the layer reads of every answer, whatever the request asked for (the watch reads an event's
// printer-up-time, job-state and queue).
const char* const kAlwaysWanted =
    "attributes-charset attributes-natural-language status-message detailed-status-message job-id job-uri "
    "printer-name printer-uri notify-subscription-id notify-lease-duration notify-sequence-number "
    "notify-subscribed-event notify-job-id notify-get-interval notify-printer-uri printer-up-time job-state "
    "job-printer-uri document-format document-number compression";

// requested-attributes values that stand for many attributes, each between spaces.
const char* const kGroupsOfAttributes =
    " all job-template job-description job-status printer-description printer-defaults printer-status "
    "document-description document-template subscription-template subscription-description ";

std::string Short(std::size_t value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// One IPP message in memory as libcups reads it; null, with the reason, when libcups cannot read it or
// it ends before its bytes do (a collection's end where none began).
IppPtr ReadWithLibcups(const std::string& bytes, std::string& why) {
  MemoryAnswerSource source(bytes);
  const auto read = [](void* from, ipp_uchar_t* buffer, std::size_t size) -> ssize_t {
    return static_cast<MemoryAnswerSource*>(from)->Read(buffer, size);
  };
  IppPtr message(ippNew());
  ipp_state_t state;
  while ((state = ippReadIO(&source, read, 1, nullptr, message.get())) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR) {
      const char* text = cupsLastErrorString();
      why = text != nullptr ? text : "libcups cannot read it";
      return nullptr;
    }
  }
  unsigned char left;
  if (source.Read(&left, 1) == 0) return message;
  why = "its encoding ends early";
  return nullptr;
}

// The answer's bytes for the splitter: read ahead, or, where a document follows the IPP part, no more
// than the encoding needs next.
class Input {
 public:
  Input(AnswerSource& source, bool readAhead) : m_source(source), m_readAhead(readAhead), m_buffer(kBufferBytes) {}

  // Appends size bytes to into (skips them when null); false at the answer's end or the source's failure.
  bool Take(std::string* into, std::size_t size) {
    while (size > 0) {
      if (m_begin == m_end && !Refill(size)) return false;
      const std::size_t taken = std::min(size, m_end - m_begin);
      if (into != nullptr) into->append(reinterpret_cast<const char*>(m_buffer.data() + m_begin), taken);
      m_begin += taken;
      size -= taken;
    }
    return true;
  }
  // A big-endian number of bytes bytes (the encoding's tags, lengths).
  bool Number(std::size_t& value, std::size_t bytes) {
    for (value = 0; bytes-- > 0; ++m_begin) {
      if (m_begin == m_end && !Refill(1)) return false;
      value = (value << 8) | m_buffer[m_begin];
    }
    return true;
  }
  bool Drain() {
    while (Refill(kBufferBytes)) m_begin = m_end;
    return !m_source.Failed();
  }

 private:
  static constexpr std::size_t kBufferBytes = limits::kReadPieceBytes;

  bool Refill(std::size_t wanted) {
    const long got = m_source.Read(m_buffer.data(), m_readAhead ? m_buffer.size() : std::min(wanted, kBufferBytes));
    if (got <= 0) return false;
    m_begin = 0;
    m_end = static_cast<std::size_t>(got);
    return true;
  }

  AnswerSource& m_source;
  bool m_readAhead;
  std::vector<unsigned char> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

class Splitter {
 public:
  Splitter(AnswerSource& source, const WantedNames& wanted, AnswerExtent extent, AnswerRead& result, GroupTaker* taker)
      : m_source(source),
        m_input(source, extent == AnswerExtent::WholeBody),
        m_wanted(wanted),
        m_extent(extent),
        m_result(result),
        m_taker(taker) {}

  void Read() {
    if (!m_input.Take(&m_header, 8)) return m_source.Failed() ? FailedSource() : NotIpp();
    if (m_header[0] != 1 && m_header[0] != 2) return NotIpp();
    // A status beyond every one IPP assigns cannot be held: the server's internal error.
    if (static_cast<unsigned char>(m_header[2]) >= 0x20) m_header.replace(2, 2, Short(IPP_STATUS_ERROR_INTERNAL));
    m_kept.assign(m_header);
    for (;;) {
      std::size_t tag;
      if (!m_input.Number(tag, 1)) return EndedEarly();
      if (tag == IPP_TAG_END) break;
      if (tag < 0x10) {
        if (!FinishGroup()) return;
        StartGroup(tag);
        continue;
      }
      if (!ReadAttribute(tag)) return EndedEarly();
    }
    if (!FinishGroup()) return;
    if (m_extent == AnswerExtent::WholeBody) m_result.bodyEnded = m_input.Drain();
    Answered();
  }

 private:
  enum class Current { None, Kept, Skipped };

  void Fail(Outcome outcome, const char* why) {
    m_result.outcome = std::move(outcome);
    m_result.failure = why;
  }
  void NotIpp() {
    Fail(Outcome::FromHttp(HTTP_STATUS_OK, "an answer that is not IPP"), "an answer that is not IPP");
    m_result.outcome.kind = OutcomeKind::Refused;  // the server answered, with nothing the layer can use
  }
  void FailedSource() { Fail(Outcome::Of(m_source.failureKind), m_source.failure); }
  void Answered() {
    m_kept.push_back(static_cast<char>(IPP_TAG_END));
    std::string why;
    m_result.answer = ReadWithLibcups(m_kept, why);
    if (!m_result.answer) return NotIpp();
    ipp_t* answer = m_result.answer.get();
    m_result.outcome =
        Outcome::FromAnswer(ippGetStatusCode(answer), HTTP_STATUS_OK,
                            TextOf(ippFindAttribute(answer, "status-message", IPP_TAG_TEXT)).value_or(""));
  }

  // A failed source is no answer; an answer that just stops keeps every group that came whole.
  void EndedEarly() {
    if (m_source.Failed()) return FailedSource();
    Drop(m_inGroup && m_keptAttributes > 0 ? GroupText() + " dropped: the answer ends inside it"
                                           : "the answer ends before its end tag");
    m_result.bodyEnded = m_extent == AnswerExtent::WholeBody;
    Answered();
  }

  void StartGroup(unsigned char tag) {
    m_inGroup = true;
    m_groupTag = tag;
    m_groupNumber = ++m_groupsOfTag[tag];
    m_keptAttributes = 0;
    m_current = Current::None;
    ++m_groupSerial;
    m_group.assign(m_header).push_back(static_cast<char>(tag));
  }

  // libcups reads the group that ended, which joins the answer or goes to the taker; false when the answer
  // has become too large.
  bool FinishGroup() {
    const bool sound = m_inGroup && m_keptAttributes > 0;
    m_inGroup = false;
    if (!sound) return true;
    m_group.push_back(static_cast<char>(IPP_TAG_END));
    std::string why;
    const IppPtr group = ReadWithLibcups(m_group, why);
    if (!group) {
      Drop(GroupText() + " dropped: " + why);
      return true;
    }
    if (m_groupTag != IPP_TAG_OPERATION && ++m_soundGroups > limits::kMostAnswerGroups) {
      Fail(Outcome::Of(OutcomeKind::TooLarge), "an answer of more jobs or printers than the limit");
      return false;
    }
    if (m_taker != nullptr && (m_groupTag == IPP_TAG_JOB || m_groupTag == IPP_TAG_PRINTER)) {
      m_taker->Take(group.get());
    } else {
      m_kept.append(m_group, m_header.size(), m_group.size() - m_header.size() - 1);
    }
    return true;
  }

  std::string GroupText() const {  // "job group 3"
    const std::string tag = ippTagString(static_cast<ipp_tag_t>(m_groupTag));
    return tag.substr(0, tag.find("-attributes-tag")) + " group " + std::to_string(m_groupNumber);
  }

  void Drop(std::string text) {
    ++m_result.droppedCount;
    if (m_result.dropped.size() < limits::kMostDroppedTexts) m_result.dropped.push_back(std::move(text));
  }
  void LeaveOut(const std::string& what) {
    if (m_inGroup) Drop(GroupText() + ": " + what);
  }

  // One attribute, or one more value of the one before it (a name of length 0).
  bool ReadAttribute(unsigned char tag) {
    std::size_t nameLength;
    if (!m_input.Number(nameLength, 2)) return false;
    if (nameLength == 0) return ReadAdditionalValue(tag);
    m_current = Current::Skipped;
    if (nameLength > kMostAttributeNameBytes) {
      if (!m_input.Take(nullptr, nameLength)) return false;
      LeaveOut("an attribute of a " + std::to_string(nameLength) + "-byte name dropped");
      return SkipValue();
    }
    m_name.clear();
    if (!m_input.Take(&m_name, nameLength)) return false;
    if (!m_inGroup) {
      if (!std::exchange(m_reportedOutsideGroup, true)) Drop("attributes before the first group dropped");
      return SkipValue();
    }
    const int index = m_wanted.IndexOf(m_name);
    if (index < 0) return SkipValue();
    if (index != WantedNames::kUnnumbered && std::exchange(m_seenInGroup[index], m_groupSerial) == m_groupSerial) {
      LeaveOut("a second attribute " + m_name + " dropped");
      return SkipValue();
    }
    m_current = Current::Kept;
    m_values = 0;
    ++m_keptAttributes;
    return KeepValue(tag, m_name);
  }

  bool ReadAdditionalValue(unsigned char tag) {
    if (m_current == Current::None) {
      m_current = Current::Skipped;
      LeaveOut("a value without an attribute name dropped");
    }
    if (m_current == Current::Skipped) return SkipValue();
    if (m_values >= kMostValuesPerAttribute) {
      if (m_values++ == kMostValuesPerAttribute) {
        LeaveOut("values of " + m_name + " after the first " + std::to_string(kMostValuesPerAttribute) + " dropped");
      }
      return SkipValue();
    }
    return KeepValue(tag, {});
  }

  bool KeepValue(unsigned char tag, std::string_view name) {
    std::size_t length;
    if (!m_input.Number(length, 2)) return false;
    m_group.append(1, static_cast<char>(tag)).append(Short(name.size())).append(name).append(Short(length));
    ++m_values;
    return m_input.Take(&m_group, length);
  }

  // A collection's members follow as values without a name, and are skipped so too.
  bool SkipValue() {
    std::size_t length;
    return m_input.Number(length, 2) && m_input.Take(nullptr, length);
  }

  AnswerSource& m_source;
  Input m_input;
  const WantedNames& m_wanted;
  AnswerExtent m_extent;
  AnswerRead& m_result;
  GroupTaker* m_taker;

  std::string m_header;  // version, status and request-id, before every group libcups reads
  std::string m_name;    // of the attribute being read
  std::string m_group;   // the header, the group's tag and what is kept of it
  std::string m_kept;    // the header and the sound groups not taken: the answer libcups reads

  bool m_inGroup = false;
  unsigned char m_groupTag = 0;
  std::size_t m_groupNumber = 0;
  std::size_t m_groupsOfTag[16] = {};
  std::size_t m_keptAttributes = 0;  // of the group
  int m_values = 0;                  // of the attribute kept last
  std::uint64_t m_groupSerial = 0;
  std::size_t m_soundGroups = 0;
  Current m_current = Current::None;
  bool m_reportedOutsideGroup = false;
  std::unordered_map<int, std::uint64_t> m_seenInGroup;  // the last group each wanted name was kept in
};

}  // namespace

WantedNames WantedNames::ForRequest(ipp_t* request) {
  WantedNames wanted;
  std::istringstream always(kAlwaysWanted);
  for (std::string name; always >> name;) wanted.Add(name);
  ipp_attribute_t* requested = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
  for (int i = 0; requested != nullptr && i < ippGetCount(requested); ++i) {
    const char* name = ippGetString(requested, i, nullptr);
    if (name == nullptr) continue;
    if (std::strstr(kGroupsOfAttributes, (" " + std::string(name) + " ").c_str()) != nullptr) return Every();
    wanted.Add(name);
  }
  return wanted;
}

void WantedNames::Add(std::string_view name) {
  if (name.empty() || name.size() > kMostAttributeNameBytes) return;
  m_index.emplace(std::string(name), static_cast<int>(m_index.size()));
}

int WantedNames::IndexOf(const std::string& name) const {
  const auto found = m_index.find(name);
  if (found != m_index.end()) return found->second;
  return m_every ? kUnnumbered : -1;
}

AnswerRead ReadIppAnswer(AnswerSource& source, const WantedNames& wanted, AnswerExtent extent, GroupTaker* taker) {
  AnswerRead result;
  if (taker != nullptr) taker->Begin();
  Splitter(source, wanted, extent, result, taker).Read();
  return result;
}

}  // namespace cupslayer
