// IPP answers written byte by byte, for tests that need what libcups would never write: a name of 65,535
// bytes, an integer of two bytes, a value without a name, an answer that stops in the middle.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <string>

namespace rawipp {

inline std::string Short(std::size_t value) {
  return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::string Int32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return std::string{static_cast<char>(bits >> 24), static_cast<char>((bits >> 16) & 0xFF),
                     static_cast<char>((bits >> 8) & 0xFF), static_cast<char>(bits & 0xFF)};
}

// Version 2.0, the status, request-id 1.
inline std::string Header(ipp_status_t status = IPP_STATUS_OK) {
  return std::string{2, 0} + Short(static_cast<std::size_t>(status)) + Int32(1);
}

inline std::string Group(ipp_tag_t tag) { return std::string(1, static_cast<char>(tag)); }
inline std::string End() { return Group(IPP_TAG_END); }

// One attribute: value tag, name, value; an empty name makes it one more value of the attribute before.
inline std::string Attribute(ipp_tag_t tag, const std::string& name, const std::string& value) {
  return std::string(1, static_cast<char>(tag)) + Short(name.size()) + name + Short(value.size()) + value;
}
inline std::string Integer(const std::string& name, std::int32_t value, ipp_tag_t tag = IPP_TAG_INTEGER) {
  return Attribute(tag, name, Int32(value));
}
inline std::string Name(const std::string& name, const std::string& text) {
  return Attribute(IPP_TAG_NAME, name, text);
}

// The operation group every answer starts with.
inline std::string OperationGroup() {
  return Group(IPP_TAG_OPERATION) + Attribute(IPP_TAG_CHARSET, "attributes-charset", "utf-8") +
         Attribute(IPP_TAG_LANGUAGE, "attributes-natural-language", "en");
}

// A job's attributes as Get-Jobs answers them, without the group tag before them.
inline std::string JobAttributes(int id, const std::string& title) {
  return Integer("job-id", id) + Name("job-name", title) + Name("job-originating-user-name", "alice") +
         Name("job-originating-host-name", "localhost") + Integer("job-state", IPP_JSTATE_HELD, IPP_TAG_ENUM) +
         Integer("job-priority", 50) + Integer("time-at-creation", 1700000000 + id) + Integer("job-impressions", 1);
}

// A printer's attributes as CUPS-Get-Printers answers them, without the group tag before them.
inline std::string PrinterAttributes(const std::string& name) {
  return Name("printer-name", name) + Attribute(IPP_TAG_TEXT, "printer-info", name + " queue") +
         Attribute(IPP_TAG_TEXT, "printer-make-and-model", "Local Raw Printer") +
         Attribute(IPP_TAG_TEXT, "printer-location", "scratch") + Integer("printer-type", 4, IPP_TAG_ENUM);
}

}  // namespace rawipp
