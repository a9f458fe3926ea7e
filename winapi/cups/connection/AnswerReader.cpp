// Reading an IPP answer attribute by attribute, keeping what the layer asked for and dropping only what is
// malformed.
#include "AnswerReader.h"

#include "Limits.h"
#include "Trace.h"

#include <cups/cups.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cupslayer {
namespace {

using limits::kMostAttributeNameBytes;
using limits::kMostDroppedTexts;
using limits::kMostValuesPerAttribute;

// What the layer reads of every answer, whatever the request asked for.
const char* const kAlwaysWanted[] = {
    "attributes-charset",
    "attributes-natural-language",
    "status-message",
    "detailed-status-message",
    "job-id",
    "job-uri",
    "printer-name",
    "printer-uri",
    "notify-subscription-id",
    "notify-lease-duration",
    "notify-sequence-number",
    "notify-subscribed-event",
    "notify-job-id",
    "notify-get-interval",
    "notify-printer-uri",
    // What the queue's watch reads of an event besides its notify-* attributes: a server whose up-time went
    // back has restarted; a job's state and queue say what became of it.
    "printer-up-time",
    "job-state",
    "job-printer-uri",
    "document-format",
    "document-number",
    "compression",
};

// requested-attributes values that stand for many attributes.
const char* const kGroupsOfAttributes[] = {"all",
                                           "job-template",
                                           "job-description",
                                           "job-status",
                                           "printer-description",
                                           "printer-defaults",
                                           "printer-status",
                                           "document-description",
                                           "document-template",
                                           "subscription-template",
                                           "subscription-description"};

// The attribute a group of this tag cannot be trusted without: a job without its id, a printer without
// its name, an event without its number could be taken for another.
const char* KeyOf(unsigned char groupTag) {
  switch (groupTag) {
    case IPP_TAG_JOB:
      return "job-id";
    case IPP_TAG_PRINTER:
      return "printer-name";
    case IPP_TAG_EVENT_NOTIFICATION:
      return "notify-sequence-number";
    case IPP_TAG_SUBSCRIPTION:
      return "notify-subscription-id";
    default:
      return nullptr;
  }
}

std::string GroupName(unsigned char groupTag) {
  switch (groupTag) {
    case IPP_TAG_OPERATION:
      return "operation";
    case IPP_TAG_JOB:
      return "job";
    case IPP_TAG_PRINTER:
      return "printer";
    case IPP_TAG_UNSUPPORTED_GROUP:
      return "unsupported";
    case IPP_TAG_SUBSCRIPTION:
      return "subscription";
    case IPP_TAG_EVENT_NOTIFICATION:
      return "event";
    case IPP_TAG_DOCUMENT:
      return "document";
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%02x", groupTag);
      return text;
    }
  }
}

bool IsStringTag(unsigned char tag) {
  return tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG || (tag >= IPP_TAG_TEXT && tag <= IPP_TAG_MIMETYPE);
}

bool IsOutOfBandTag(unsigned char tag) { return tag >= 0x10 && tag <= 0x1F; }

// The value tags the reader turns into values; every other tag (collections, the extension tag, tags no
// standard defines) makes an attribute the layer does not read.
bool IsReadableTag(unsigned char tag) {
  switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_BOOLEAN:
    case IPP_TAG_ENUM:
    case IPP_TAG_STRING:
    case IPP_TAG_DATE:
    case IPP_TAG_RESOLUTION:
    case IPP_TAG_RANGE:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_URISCHEME:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_MIMETYPE:
      return true;
    default:
      return IsOutOfBandTag(tag);
  }
}

std::string Hex(unsigned char tag) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02x", tag);
  return text;
}

std::int32_t Integer32(const unsigned char* bytes) {
  const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return static_cast<std::int32_t>(value);
}

// Whether the body announces neither its length nor chunks, so that the server closing the connection is
// its end.
bool EndsWhenClosed(http_t* http) {
  const char* length = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH);
  const char* coding = httpGetField(http, HTTP_FIELD_TRANSFER_ENCODING);
  return (length == nullptr || *length == '\0') && (coding == nullptr || strcasecmp(coding, "chunked") != 0);
}

// The answer's bytes as the reader takes them: from a buffer of read-ahead, or, where a document follows
// the IPP part, asking the source for no byte beyond what the reader needs.
class Input {
 public:
  Input(AnswerSource& source, bool readAhead) : m_source(source), m_readAhead(readAhead), m_buffer(kBufferBytes) {}

  // False at the end of the answer or on the source's failure (Failed() tells which). ahead: how many bytes
  // the encoding says must follow these, which may be asked for with them without reading past the IPP part.
  bool Take(unsigned char* into, std::size_t size, std::size_t ahead = 0) {
    while (size > 0) {
      if (m_begin == m_end && !Refill(size + ahead)) return false;
      const std::size_t taken = std::min(size, m_end - m_begin);
      if (into != nullptr) {
        std::memcpy(into, m_buffer.data() + m_begin, taken);
        into += taken;
      }
      m_begin += taken;
      size -= taken;
    }
    return true;
  }
  bool Skip(std::size_t size, std::size_t ahead = 0) { return Take(nullptr, size, ahead); }
  bool Byte(unsigned char& byte) { return Take(&byte, 1); }
  bool Short(std::size_t& value, std::size_t ahead = 0) {
    unsigned char bytes[2];
    if (!Take(bytes, 2, ahead)) return false;
    value = (std::size_t{bytes[0]} << 8) | bytes[1];
    return true;
  }
  bool Failed() const { return m_source.LastFailure() != AnswerSource::Failure::None; }
  const AnswerSource& Source() const { return m_source; }
  // Reads what follows the IPP part to the end of the body; false when that fails.
  bool Drain() {
    m_begin = m_end;
    while (Refill(kBufferBytes)) m_begin = m_end;
    return !Failed();
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  bool Refill(std::size_t wanted) {
    const std::size_t asked = m_readAhead ? m_buffer.size() : std::min(wanted, m_buffer.size());
    const long got = m_source.Read(m_buffer.data(), asked);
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

// What the encoding says follows a part of an attribute at the least: after a value, the next tag (the
// end tag at the last); after a name, the value's length.
constexpr std::size_t kTagBytes = 1;
constexpr std::size_t kLengthBytes = 2;

// One value as it waits for its group to be complete; text lives in the group's arena.
struct PendingValue {
  unsigned char tag = 0;
  std::int32_t first = 0, second = 0, third = 0;  // integer, boolean, range, resolution (x, y, units)
  std::size_t offset = 0, length = 0;             // text, octets or date in the arena
  std::size_t languageOffset = 0, languageLength = 0;
};

struct PendingAttribute {
  std::size_t nameOffset = 0;
  unsigned char tag = 0;
  std::size_t firstValue = 0;
  int values = 0;
  bool dropped = false;
  bool capped = false;
  bool key = false;
};

class Reader {
 public:
  Reader(AnswerSource& source, WantedNames& wanted, AnswerExtent extent, AnswerRead& result, GroupTaker* taker)
      : m_input(source, extent == AnswerExtent::WholeBody),
        m_wanted(wanted),
        m_extent(extent),
        m_result(result),
        m_taker(taker),
        m_name(kMostAttributeNameBytes + 1, '\0'),
        m_value(0x10000) {}

  void Read() {
    unsigned char header[8];
    if (!m_input.Take(header, sizeof(header), kTagBytes)) {
      return Fail(m_input.Failed() ? FailureOfSource() : AnswerRead::Failure::NotIpp);
    }
    if (header[0] != 1 && header[0] != 2) return Fail(AnswerRead::Failure::NotIpp);
    m_result.answer.reset(ippNew());
    ipp_t* answer = m_result.answer.get();
    ippSetVersion(answer, header[0], header[1]);
    ippSetStatusCode(answer, static_cast<ipp_status_t>((header[2] << 8) | header[3]));
    ippSetRequestId(answer, Integer32(header + 4));

    for (;;) {
      unsigned char tag;
      if (!NextTag(tag)) return EndedEarly();
      if (tag == IPP_TAG_END) break;
      if (tag < 0x10) {
        FinishGroup();
        StartGroup(tag);
        continue;
      }
      if (!ReadAttribute(tag)) return EndedEarly();
    }
    FinishGroup();
    if (m_extent == AnswerExtent::WholeBody) m_result.bodyEnded = m_input.Drain();
  }

 private:
  enum class Current { None, Kept, Skipped, Dropped };

  void Fail(AnswerRead::Failure failure) {
    m_result.answer.reset();
    m_result.failure = failure;
  }

  // The source failed, or the answer ended before its end tag: a failure is no answer; an answer that
  // just stops keeps every group that came whole.
  void EndedEarly() {
    if (m_input.Failed()) return Fail(FailureOfSource());
    if (m_inGroup && HasKeptAttributes()) {
      Drop(GroupText() + " dropped: the answer ends inside it");
      m_groupDropped = true;
    } else {
      Drop("the answer ends before its end tag");
    }
    FinishGroup();
    m_result.bodyEnded = m_extent == AnswerExtent::WholeBody;
  }

  AnswerRead::Failure FailureOfSource() const {
    switch (m_input.Source().LastFailure()) {
      case AnswerSource::Failure::TooLarge:
        return AnswerRead::Failure::TooLarge;
      case AnswerSource::Failure::TimedOut:
        return AnswerRead::Failure::TimedOut;
      case AnswerSource::Failure::Cancelled:
        return AnswerRead::Failure::Cancelled;
      default:
        return AnswerRead::Failure::CutOff;
    }
  }

  bool NextTag(unsigned char& tag) {
    if (m_pendingGroupTag < 0) return m_input.Byte(tag);
    tag = static_cast<unsigned char>(m_pendingGroupTag);
    m_pendingGroupTag = -1;
    return true;
  }

  void StartGroup(unsigned char tag) {
    m_inGroup = true;
    m_groupTag = tag;
    m_groupNumber = ++m_groupsOfTag[tag];
    m_groupDropped = false;
    m_current = Current::None;
    ++m_groupSerial;
    const char* key = KeyOf(tag);
    m_keyIndex = key != nullptr ? m_wanted.IndexOf(key) : -1;
  }

  bool HasKeptAttributes() const {
    return std::any_of(m_attributes.begin(), m_attributes.end(), [](const PendingAttribute& a) { return !a.dropped; });
  }

  // Adds the group to the answer as libcups would have read it, unless it was dropped or keeps nothing.
  void FinishGroup() {
    if (m_inGroup && !m_groupDropped && HasKeptAttributes()) Commit();
    m_attributes.clear();
    m_values.clear();
    m_arena.clear();
    m_inGroup = false;
    m_current = Current::None;
  }

  void Commit() {
    const auto group = static_cast<ipp_tag_t>(m_groupTag);
    if (m_taker != nullptr && group == m_taker->Tag()) {
      const IppPtr alone(ippNew());
      AddGroup(alone.get(), group);
      m_taker->Take(alone.get());
      return;
    }
    ipp_t* answer = m_result.answer.get();
    if (m_committedTag == m_groupTag) ippAddSeparator(answer);
    m_committedTag = m_groupTag;
    AddGroup(answer, group);
  }

  void AddGroup(ipp_t* answer, ipp_tag_t group) {
    for (const PendingAttribute& pending : m_attributes) {
      if (pending.dropped) continue;
      const char* name = m_arena.data() + pending.nameOffset;
      ipp_attribute_t* attribute = nullptr;
      for (int i = 0; i < pending.values; ++i) {
        AddValue(answer, group, name, attribute, i, m_values[pending.firstValue + static_cast<std::size_t>(i)]);
      }
    }
  }

  const char* Text(std::size_t offset) const { return m_arena.data() + offset; }

  void AddValue(ipp_t* answer, ipp_tag_t group, const char* name, ipp_attribute_t*& attribute, int element,
                const PendingValue& value) {
    const auto tag = static_cast<ipp_tag_t>(value.tag);
    const auto* bytes = reinterpret_cast<const ipp_uchar_t*>(m_arena.data() + value.offset);
    switch (value.tag) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM:
        if (element == 0) {
          attribute = ippAddInteger(answer, group, tag, name, value.first);
        } else {
          ippSetInteger(answer, &attribute, element, value.first);
        }
        return;
      case IPP_TAG_BOOLEAN:
        if (element == 0) {
          attribute = ippAddBoolean(answer, group, name, static_cast<char>(value.first));
        } else {
          ippSetBoolean(answer, &attribute, element, value.first);
        }
        return;
      case IPP_TAG_RANGE:
        if (element == 0) {
          attribute = ippAddRange(answer, group, name, value.first, value.second);
        } else {
          ippSetRange(answer, &attribute, element, value.first, value.second);
        }
        return;
      case IPP_TAG_RESOLUTION:
        if (element == 0) {
          attribute =
              ippAddResolution(answer, group, name, static_cast<ipp_res_t>(value.third), value.first, value.second);
        } else {
          ippSetResolution(answer, &attribute, element, static_cast<ipp_res_t>(value.third), value.first, value.second);
        }
        return;
      case IPP_TAG_DATE:
        if (element == 0) {
          attribute = ippAddDate(answer, group, name, bytes);
        } else {
          ippSetDate(answer, &attribute, element, bytes);
        }
        return;
      case IPP_TAG_STRING:
        if (element == 0) {
          attribute = ippAddOctetString(answer, group, name, bytes, static_cast<int>(value.length));
        } else {
          ippSetOctetString(answer, &attribute, element, bytes, static_cast<int>(value.length));
        }
        return;
      default:
        break;
    }
    if (IsOutOfBandTag(value.tag)) {
      if (element == 0) attribute = ippAddOutOfBand(answer, group, tag, name);
      return;
    }
    const char* language = value.languageLength > 0 ? Text(value.languageOffset) : nullptr;
    if (element == 0) {
      attribute = ippAddString(answer, group, tag, name, language, Text(value.offset));
    } else {
      ippSetString(answer, &attribute, element, Text(value.offset));
    }
  }

  std::string GroupText() const {
    if (!m_inGroup) return "before the first group";
    return GroupName(m_groupTag) + " group " + std::to_string(m_groupNumber);
  }

  static std::string NameForTrace(const std::string& name) {
    return name.size() > 64 ? name.substr(0, 64) + "..." : name;
  }

  void Drop(std::string text) {
    ++m_result.droppedCount;
    if (m_result.dropped.size() < kMostDroppedTexts) m_result.dropped.push_back(std::move(text));
  }

  // Drops the attribute being read (and its group when it is the group's key) for this reason.
  void DropCurrent(const std::string& why) {
    PendingAttribute& pending = m_attributes.back();
    pending.dropped = true;
    m_current = Current::Dropped;
    const std::string name = Text(pending.nameOffset);
    if (pending.key && !m_groupDropped) {
      m_groupDropped = true;
      Drop(GroupText() + " dropped: its " + name + " is " + why);
    } else if (!m_groupDropped) {
      Drop(GroupText() + ": attribute " + NameForTrace(name) + " dropped: " + why);
    }
  }

  // One attribute, or one more value of the attribute before it (a name of length 0).
  bool ReadAttribute(unsigned char tag) {
    std::size_t nameLength;
    if (!m_input.Short(nameLength, kLengthBytes)) return false;
    if (nameLength == 0) return ReadAdditionalValue(tag);
    if (nameLength > m_name.size() - 1) {
      if (!m_input.Skip(nameLength, kLengthBytes)) return false;
      m_current = Current::Dropped;
      if (m_inGroup && !m_groupDropped) {
        Drop(GroupText() + ": an attribute of a " + std::to_string(nameLength) + "-byte name dropped");
      }
      return SkipValue(tag);
    }
    if (!m_input.Take(reinterpret_cast<unsigned char*>(&m_name[0]), nameLength, kLengthBytes)) return false;
    const std::string_view name(m_name.data(), nameLength);
    if (!m_inGroup) {
      if (!m_reportedOutsideGroup) Drop("attributes before the first group dropped");
      m_reportedOutsideGroup = true;
      m_current = Current::Skipped;
      return SkipValue(tag);
    }
    const int index = m_wanted.IndexOf(name);
    if (index < 0 || m_groupDropped) {
      m_current = Current::Skipped;
      return SkipValue(tag);
    }
    if (index != WantedNames::kUnnumbered) {
      if (static_cast<std::size_t>(index) >= m_seenInGroup.size()) m_seenInGroup.resize(index + 1, 0);
      if (m_seenInGroup[index] == m_groupSerial) {
        m_current = Current::Dropped;
        Drop(GroupText() + ": a second attribute " + std::string(name) + " dropped");
        return SkipValue(tag);
      }
      m_seenInGroup[index] = m_groupSerial;
    }

    PendingAttribute pending;
    pending.nameOffset = m_arena.size();
    m_arena.append(name).push_back('\0');
    pending.tag = tag;
    pending.firstValue = m_values.size();
    pending.key = index == m_keyIndex;
    m_attributes.push_back(pending);
    m_current = Current::Kept;
    return ReadValueOfCurrent(tag);
  }

  bool ReadAdditionalValue(unsigned char tag) {
    switch (m_current) {
      case Current::None:
        // A value with no attribute before it in its group: there is nothing to add it to.
        m_current = Current::Dropped;
        if (m_inGroup && !m_groupDropped) Drop(GroupText() + ": a value without an attribute name dropped");
        return SkipValue(tag);
      case Current::Skipped:
      case Current::Dropped:
        return SkipValue(tag);
      case Current::Kept:
        break;
    }
    PendingAttribute& pending = m_attributes.back();
    if (pending.values >= kMostValuesPerAttribute) {
      if (!pending.capped) {
        pending.capped = true;
        Drop(GroupText() + ": values of " + NameForTrace(Text(pending.nameOffset)) + " after the first " +
             std::to_string(kMostValuesPerAttribute) + " dropped");
      }
      return SkipValue(tag);
    }
    const bool compatible = tag == pending.tag || (IsStringTag(tag) && IsStringTag(pending.tag));
    if (!compatible) {
      if (!SkipValue(tag)) return false;
      DropCurrent("a set of values of two types (" + Hex(pending.tag) + " and " + Hex(tag) + ")");
      return true;
    }
    return ReadValueOfCurrent(tag);
  }

  // Skips the value that follows a name: its length and bytes, or a whole collection.
  bool SkipValue(unsigned char tag) {
    std::size_t length;
    if (!m_input.Short(length, kTagBytes) || !m_input.Skip(length, kTagBytes)) return false;
    return tag == IPP_TAG_BEGIN_COLLECTION ? SkipCollectionMembers() : true;
  }

  // The members of a collection up to its end, nested ones included. Members have names of length 0.
  bool SkipCollectionMembers() {
    int depth = 1;
    while (depth > 0) {
      unsigned char tag;
      std::size_t nameLength, valueLength;
      if (!m_input.Byte(tag)) return false;
      if (tag < 0x10) {
        // A group tag inside a collection: the collection never ended. What follows is read anew.
        m_pendingGroupTag = tag;
        return true;
      }
      if (!m_input.Short(nameLength, kLengthBytes) || !m_input.Skip(nameLength, kLengthBytes) ||
          !m_input.Short(valueLength, kTagBytes) || !m_input.Skip(valueLength, kTagBytes)) {
        return false;
      }
      if (tag == IPP_TAG_BEGIN_COLLECTION) ++depth;
      if (tag == IPP_TAG_END_COLLECTION) --depth;
    }
    return true;
  }

  // Reads one value of the attribute being kept; a value that is not sound drops the attribute.
  bool ReadValueOfCurrent(unsigned char tag) {
    std::size_t length;
    if (!m_input.Short(length, kTagBytes)) return false;
    if (!IsReadableTag(tag)) {
      if (!m_input.Skip(length, kTagBytes)) return false;
      if (tag == IPP_TAG_BEGIN_COLLECTION && !SkipCollectionMembers()) return false;
      DropCurrent(tag == IPP_TAG_BEGIN_COLLECTION ? "a collection, which the layer does not read"
                                                  : "a value of tag " + Hex(tag) + ", which the layer does not read");
      return true;
    }
    if (!m_input.Take(m_value.data(), length, kTagBytes)) return false;
    std::string why;
    PendingValue value;
    value.tag = tag;
    if (!Decode(tag, m_value.data(), length, value, why)) {
      DropCurrent(why);
      return true;
    }
    m_values.push_back(value);
    ++m_attributes.back().values;
    return true;
  }

  std::size_t Keep(const unsigned char* bytes, std::size_t length) {
    const std::size_t offset = m_arena.size();
    m_arena.append(reinterpret_cast<const char*>(bytes), length).push_back('\0');
    return offset;
  }

  // The value's bytes as a value of its tag; false with the reason when they cannot be one.
  bool Decode(unsigned char tag, const unsigned char* bytes, std::size_t length, PendingValue& value,
              std::string& why) {
    const auto sized = [&](std::size_t expected, const char* kind) {
      if (length == expected) return true;
      why = std::string(kind) + " of " + std::to_string(length) + " bytes";
      return false;
    };
    switch (tag) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM:
        if (!sized(4, tag == IPP_TAG_ENUM ? "an enum" : "an integer")) return false;
        value.first = Integer32(bytes);
        return true;
      case IPP_TAG_BOOLEAN:
        if (!sized(1, "a boolean")) return false;
        if (bytes[0] > 1) {
          why = "a boolean of value " + std::to_string(bytes[0]);
          return false;
        }
        value.first = bytes[0];
        return true;
      case IPP_TAG_RANGE:
        if (!sized(8, "a range")) return false;
        value.first = Integer32(bytes);
        value.second = Integer32(bytes + 4);
        return true;
      case IPP_TAG_RESOLUTION:
        if (!sized(9, "a resolution")) return false;
        if (bytes[8] != IPP_RES_PER_INCH && bytes[8] != IPP_RES_PER_CM) {
          why = "a resolution in units " + std::to_string(bytes[8]);
          return false;
        }
        value.first = Integer32(bytes);
        value.second = Integer32(bytes + 4);
        value.third = bytes[8];
        return true;
      case IPP_TAG_DATE:
        if (!sized(11, "a dateTime")) return false;
        value.offset = Keep(bytes, length);
        value.length = length;
        return true;
      case IPP_TAG_STRING:
        value.offset = Keep(bytes, length);
        value.length = length;
        return true;
      case IPP_TAG_TEXTLANG:
      case IPP_TAG_NAMELANG:
        return DecodeWithLanguage(bytes, length, value, why);
      default:
        break;
    }
    if (IsOutOfBandTag(tag)) return true;  // its bytes, if any, mean nothing
    value.offset = Keep(bytes, length);
    value.length = length;
    return true;
  }

  // textWithLanguage and nameWithLanguage: the language and the text, each with its own length.
  bool DecodeWithLanguage(const unsigned char* bytes, std::size_t length, PendingValue& value, std::string& why) {
    why = "a text with language whose lengths do not add up";
    if (length < 4) return false;
    const std::size_t languageLength = (std::size_t{bytes[0]} << 8) | bytes[1];
    if (2 + languageLength + 2 > length) return false;
    const unsigned char* text = bytes + 2 + languageLength;
    const std::size_t textLength = (std::size_t{text[0]} << 8) | text[1];
    if (2 + languageLength + 2 + textLength != length) return false;
    value.languageOffset = Keep(bytes + 2, languageLength);
    value.languageLength = languageLength;
    value.offset = Keep(text + 2, textLength);
    value.length = textLength;
    return true;
  }

  Input m_input;
  WantedNames& m_wanted;
  AnswerExtent m_extent;
  AnswerRead& m_result;
  GroupTaker* m_taker;

  std::string m_name;
  std::vector<unsigned char> m_value;

  bool m_inGroup = false;
  unsigned char m_groupTag = 0;
  std::size_t m_groupNumber = 0;
  std::size_t m_groupsOfTag[16] = {};
  bool m_groupDropped = false;
  std::uint64_t m_groupSerial = 0;
  int m_keyIndex = -1;
  int m_committedTag = -1;
  Current m_current = Current::None;
  bool m_reportedOutsideGroup = false;
  std::vector<std::uint64_t> m_seenInGroup;
  // A group tag met where a collection's members were expected, to be read as the next tag.
  int m_pendingGroupTag = -1;

  // The group being read: its attributes, their values, and their names and texts.
  std::vector<PendingAttribute> m_attributes;
  std::vector<PendingValue> m_values;
  std::string m_arena;
};

}  // namespace

WantedNames WantedNames::Every() {
  WantedNames names;
  names.m_every = true;
  names.m_longest = kMostAttributeNameBytes;
  return names;
}

WantedNames WantedNames::Of(std::initializer_list<const char*> names) {
  WantedNames wanted;
  for (const char* name : names) wanted.Add(name);
  return wanted;
}

WantedNames WantedNames::ForRequest(ipp_t* request) {
  WantedNames wanted;
  for (const char* name : kAlwaysWanted) wanted.Add(name);
  ipp_attribute_t* requested =
      request != nullptr ? ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD) : nullptr;
  for (int i = 0; requested != nullptr && i < ippGetCount(requested); ++i) {
    const char* name = ippGetString(requested, i, nullptr);
    if (name == nullptr) continue;
    for (const char* group : kGroupsOfAttributes) {
      if (std::strcmp(name, group) == 0) return Every();
    }
    wanted.Add(name);
  }
  return wanted;
}

void WantedNames::Add(std::string_view name) {
  if (name.empty() || name.size() > kMostAttributeNameBytes) return;
  m_index.emplace(std::string(name), static_cast<int>(m_index.size()));
  m_longest = std::max(m_longest, name.size());
}

int WantedNames::IndexOf(std::string_view name) {
  m_lookup.assign(name.data(), name.size());
  const auto found = m_index.find(m_lookup);
  if (found != m_index.end()) return found->second;
  if (!m_every) return -1;
  // Names past this many are kept without a number of their own, so an answer of endless names cannot
  // grow the table.
  if (m_index.size() >= kMostNumberedNames) return kUnnumbered;
  const int index = static_cast<int>(m_index.size());
  m_index.emplace(m_lookup, index);
  return index;
}

long MemoryAnswerSource::Read(unsigned char* buffer, std::size_t size) {
  const std::size_t taken = std::min(size, m_bytes.size() - m_next);
  std::memcpy(buffer, m_bytes.data() + m_next, taken);
  m_next += taken;
  return static_cast<long>(taken);
}

long ConnectionAnswerSource::Read(unsigned char* buffer, std::size_t size) {
  const auto deadlineFailure = [&] { return Fail(m_deadline.Cancelled() ? Failure::Cancelled : Failure::TimedOut); };
  if (m_deadline.Passed()) return deadlineFailure();
  // One byte past the limit tells an answer of exactly the limit from a larger one.
  const std::size_t asked = std::min(size, m_mostBytes - std::min(m_read, m_mostBytes) + 1);
  const ssize_t got = httpRead2(m_http, reinterpret_cast<char*>(buffer), asked);
  if (m_deadline.Passed()) return deadlineFailure();
  if (got < 0) return Fail(Failure::CutOff);
  if (got == 0) {
    // The body ended before the length it announced: the connection broke.
    if (httpGetRemaining(m_http) > 0 && !EndsWhenClosed(m_http)) return Fail(Failure::CutOff);
    return 0;
  }
  m_read += static_cast<std::size_t>(got);
  if (m_read > m_mostBytes) return Fail(Failure::TooLarge);
  return static_cast<long>(got);
}

AnswerRead ReadIppAnswer(AnswerSource& source, WantedNames& wanted, AnswerExtent extent, GroupTaker* taker) {
  AnswerRead result;
  if (taker != nullptr) taker->Begin();
  Reader reader(source, wanted, extent, result, taker);
  reader.Read();
  return result;
}

const char* AnswerFailureText(AnswerRead::Failure failure) {
  switch (failure) {
    case AnswerRead::Failure::None:
      return "";
    case AnswerRead::Failure::NotIpp:
      return "an answer that is not IPP";
    case AnswerRead::Failure::CutOff:
      return "an answer cut off, the connection broke";
    case AnswerRead::Failure::TooLarge:
      return "an answer over the size limit";
    case AnswerRead::Failure::TimedOut:
      return "deadline passed";
    case AnswerRead::Failure::Cancelled:
      return "cancelled, the program is ending";
  }
  return "";
}

OutcomeKind OutcomeKindOf(AnswerRead::Failure failure) {
  switch (failure) {
    case AnswerRead::Failure::None:
      return OutcomeKind::Answered;
    case AnswerRead::Failure::NotIpp:
      return OutcomeKind::Refused;
    case AnswerRead::Failure::CutOff:
      return OutcomeKind::ServerLost;
    case AnswerRead::Failure::TooLarge:
      return OutcomeKind::TooLarge;
    case AnswerRead::Failure::TimedOut:
      return OutcomeKind::TimedOut;
    case AnswerRead::Failure::Cancelled:
      return OutcomeKind::Cancelled;
  }
  return OutcomeKind::ServerLost;
}

void TraceDropped(const std::string& request, const AnswerRead& read) {
  for (const std::string& text : read.dropped) Trace(request, ": ", text);
  if (read.droppedCount > read.dropped.size()) {
    Trace(request, ": ", read.droppedCount - read.dropped.size(), " more parts of the answer dropped");
  }
}

}  // namespace cupslayer
