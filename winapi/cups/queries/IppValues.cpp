// Reading IPP values, making printer URIs, and the job record's status and time.
#include "IppValues.h"

#include <cstring>
#include <ctime>

namespace cupslayer {

// Turns raw IPP attributes into plain C++ values and builds the printer URI for requests. The
// readers check an attribute's value tag before reading it, so an absent or differently typed
// value becomes an empty optional or the caller's fallback.
bool Named(ipp_attribute_t* attribute, const char* name) {
  const char* actual = ippGetName(attribute);
  return actual != nullptr && std::strcmp(actual, name) == 0;
}

std::optional<std::string> TextOf(ipp_attribute_t* attribute) {
  // libcups gives the strings of the text, name, keyword, URI, charset, language and MIME types alone.
  const char* text = ippGetString(attribute, 0, nullptr);
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

int IntegerOf(ipp_attribute_t* attribute, int fallback) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM ? ippGetInteger(attribute, 0) : fallback;
}

SYSTEMTIME SubmittedFromUnixTime(long long seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  if (time != seconds) return SYSTEMTIME{};  // beyond this system's time_t
  std::tm utc{};
  if (gmtime_r(&time, &utc) == nullptr || utc.tm_year + 1900LL < 1601 || utc.tm_year + 1900LL > 30827) return {};
  const auto word = [](int value) { return static_cast<WORD>(value); };
  return SYSTEMTIME{word(utc.tm_year + 1900), word(utc.tm_mon + 1), word(utc.tm_wday), word(utc.tm_mday),
                    word(utc.tm_hour),        word(utc.tm_min),     word(utc.tm_sec),  0};
}

}  // namespace cupslayer
