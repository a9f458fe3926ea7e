// Owning pointers for libcups objects, and reading the IPP values of an answer into the spooler's.
#pragma once

#include "SpoolerApi.h"

#include <cups/ipp.h>

#include <memory>
#include <optional>
#include <string>

namespace cupslayer {

template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* object) const { Free(object); }
};
using IppPtr = std::unique_ptr<ipp_t, FreeWith<ipp_t, ippDelete>>;
using HttpPtr = std::unique_ptr<http_t, FreeWith<http_t, httpClose>>;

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
    const bool ofTag = ippGetGroupTag(attribute) == groupTag;
    if (ofTag) take(attribute);
    if (inGroup && !ofTag) finish();
    inGroup = ofTag;
  }
  if (inGroup) finish();
}

// time-at-creation (seconds since 1970, UTC) as a SYSTEMTIME; all zero before 1601 or past 30827.
SYSTEMTIME SubmittedFromUnixTime(long long seconds);

}  // namespace cupslayer
