// Owning pointers for libcups objects and plain readers for the IPP values of an answer.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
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

// True when the attribute has this name.
bool Named(ipp_attribute_t* attribute, const char* name);

// The attribute's first value as text; std::nullopt when the attribute is absent or carries no text
// (a value the server withholds).
std::optional<std::string> TextOf(ipp_attribute_t* attribute);

// The attribute's first value as an integer or enum; fallback when absent or of another type.
int IntegerOf(ipp_attribute_t* attribute, int fallback);

// True for an answer whose status is a success.
bool Succeeded(ipp_t* answer);

// Walks the answer's groups of this tag (one printer or one job each): take(attribute) for every
// attribute of a group, then finish() at the group's end.
template <typename Take, typename Finish>
void ForEachGroup(ipp_t* answer, ipp_tag_t groupTag, Take take, Finish finish) {
  bool inGroup = false;
  for (ipp_attribute_t* attribute = ippFirstAttribute(answer); attribute != nullptr;
       attribute = ippNextAttribute(answer)) {
    if (ippGetGroupTag(attribute) != groupTag) {
      if (inGroup) finish();
      inGroup = false;
      continue;
    }
    inGroup = true;
    take(attribute);
  }
  if (inGroup) finish();
}

// The printer-uri by which the server on this port knows the queue of this name; std::nullopt when no URI
// can be made.
std::optional<std::string> PrinterUri(const std::string& printerName, int port);

}  // namespace cupslayer
