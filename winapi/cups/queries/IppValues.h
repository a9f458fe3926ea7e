// Owning pointers for libcups objects, and reading the IPP values of an answer into the spooler's.
#pragma once

#include "SpoolerApi.h"

#include <cups/ipp.h>

#include <memory>
#include <optional>
#include <string>

namespace cupslayer {

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

struct HttpDeleter {
  void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

bool Named(ipp_attribute_t* attribute, const char* name);
// The first value as text; std::nullopt when absent or not text (a value the server withholds).
std::optional<std::string> TextOf(ipp_attribute_t* attribute);
// The first value as an integer or enum; fallback when absent or of another type.
int IntegerOf(ipp_attribute_t* attribute, int fallback);

// take(attribute) for every attribute of each group of this tag, then finish() at the group's end.
template <typename Take, typename Finish>
void ForEachGroup(ipp_t* answer, ipp_tag_t groupTag, Take take, Finish finish) {
  bool inGroup = false;
  for (ipp_attribute_t* attribute = ippFirstAttribute(answer); attribute != nullptr;
       attribute = ippNextAttribute(answer)) {
    if (ippGetGroupTag(attribute) == groupTag) {
      inGroup = true;
      take(attribute);
    } else if (inGroup) {
      inGroup = false;
      finish();
    }
  }
  if (inGroup) finish();
}

// time-at-creation (seconds since 1970, UTC) as a SYSTEMTIME; all zero before 1601 or past 30827.
SYSTEMTIME SubmittedFromUnixTime(long long seconds);

}  // namespace cupslayer
