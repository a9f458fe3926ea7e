// Counting the pages of a queued document, for the formats whose pages can be counted exactly: PDF and
// PostScript that follows the document-structuring conventions. Any input is safe to pass: a malformed or
// hostile document gives std::nullopt, never a crash or a hang. These counters run in the page-count helper
// (a sandboxed child process) and in the fuzz target; counts are exact up to kMostCountablePages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cupslayer {

// Beyond this many pages a count cannot be shown exactly (the spooler's TotalPages is 32 bits wide).
constexpr long kMostCountablePages = INT32_MAX;

// The document's page count; std::nullopt when it is neither PDF nor structured PostScript, or when its
// pages cannot be told exactly.
std::optional<long> CountDocumentPages(const char* data, std::size_t size);

// The pages of a PDF file, read with qpdf.
std::optional<long> CountPdfPages(const char* data, std::size_t size);

// The pages of the PDF file at path, read with qpdf from the file (not copied into memory first).
std::optional<long> CountPdfFilePages(const char* path);

// The pages of a PostScript file, from its %%Pages: comment, else from its %%Page: comments. A DOS EPS file
// is counted by the PostScript section its binary header points at.
std::optional<long> CountPostScriptPages(const char* data, std::size_t size);

// Whether the document starts as a PDF file does (its header within the first kilobyte).
bool LooksLikePdf(const char* data, std::size_t size);

// Whether the document starts as a PostScript file does: "%!", after a ^D, or a DOS EPS binary header.
bool LooksLikePostScript(const char* data, std::size_t size);

// The PostScript text of a document: all of it, or for a DOS EPS file (bytes C5 D0 D3 C6, then the
// little-endian offset and length of its PostScript section) that section. Empty when the binary header
// points outside the file.
std::string_view PostScriptSection(const char* data, std::size_t size);

}  // namespace cupslayer
