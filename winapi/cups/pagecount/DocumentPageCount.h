// Counting the pages of PDF and of PostScript that follows the structuring conventions, exactly or not at all:
// any input gives a count or std::nullopt, never a crash or a hang (the helper and the fuzz target run them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cupslayer {

// Beyond this many pages a count cannot be shown exactly (the spooler's TotalPages is 32 bits wide).
constexpr long kMostCountablePages = INT32_MAX;

// The document's pages; std::nullopt when it is neither PDF nor structured PostScript, or not exactly.
std::optional<long> CountDocumentPages(const char* data, std::size_t size);

// The pages of a PDF, read with qpdf from memory or from the file at path.
std::optional<long> CountPdfPages(const char* data, std::size_t size);
std::optional<long> CountPdfFilePages(const char* path);

// The pages of a PostScript file, from its %%Pages: comment, else from its %%Page: comments. A DOS EPS file
// is counted by the PostScript section its binary header points at.
std::optional<long> CountPostScriptPages(const char* data, std::size_t size);

// Whether the document starts as PDF does (its header within the first kilobyte), or as PostScript ("%!",
// after a ^D or behind a DOS EPS binary header).
bool LooksLikePdf(const char* data, std::size_t size);
bool LooksLikePostScript(const char* data, std::size_t size);

// The PostScript text of a document: all of it, or for a DOS EPS file (bytes C5 D0 D3 C6, then the
// little-endian offset and length of its PostScript section) that section. Empty when the binary header
// points outside the file.
std::string_view PostScriptSection(const char* data, std::size_t size);

}  // namespace cupslayer
