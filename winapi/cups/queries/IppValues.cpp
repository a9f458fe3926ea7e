// Reading IPP values and making printer URIs.
#include "IppValues.h"

#include <cups/cups.h>

#include <cstring>

namespace cupslayer {

// Turns raw IPP attributes into plain C++ values and builds the printer URI for requests. The
// readers check an attribute's value tag before reading it, so an absent or differently typed
// value becomes an empty optional or the caller's fallback.
bool Named(ipp_attribute_t* attribute, const char* name) {
  const char* actual = ippGetName(attribute);
  return actual != nullptr && std::strcmp(actual, name) == 0;
}

std::optional<std::string> TextOf(ipp_attribute_t* attribute) {
  if (attribute == nullptr) return std::nullopt;
  switch (ippGetValueTag(attribute)) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_MIMETYPE:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE: {
      const char* text = ippGetString(attribute, 0, nullptr);
      if (text == nullptr) return std::nullopt;
      // Copied, because the string libcups returns belongs to the attribute and goes when the
      // answer is deleted.
      return std::string(text);
    }
    default:
      return std::nullopt;
  }
}

int IntegerOf(ipp_attribute_t* attribute, int fallback) {
  if (attribute == nullptr) return fallback;
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return fallback;
  return ippGetInteger(attribute, 0);
}

// Success codes are the lowest: 0x0001 (attributes ignored or substituted) passes, 0x0400 (bad
// request) fails.
bool Succeeded(ipp_t* answer) { return answer != nullptr && ippGetStatusCode(answer) <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::optional<std::string> PrinterUri(const std::string& printerName, int port) {
  char uri[HTTP_MAX_URI];
  // Percent-encodes the name, so "Office 2" gives /printers/Office%202; a URI too long for the
  // buffer is refused, not cut short.
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", port, "/printers/%s",
                       printerName.c_str()) != HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  return std::string(uri);
}

}  // namespace cupslayer
