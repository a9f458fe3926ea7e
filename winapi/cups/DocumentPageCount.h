// Counting the pages of a queued document, for the formats whose pages can be counted exactly: PDF and
// PostScript that follows the document-structuring conventions. Any input is safe to pass: a malformed or
// hostile document gives std::nullopt, never a crash or a hang.
#pragma once

#include <cstddef>
#include <optional>

namespace cupslayer {

// The document's page count; std::nullopt when it is neither PDF nor structured PostScript, or when its
// pages cannot be told exactly.
std::optional<long> CountDocumentPages(const char* data, std::size_t size);

// The pages of a PDF file, read with qpdf.
std::optional<long> CountPdfPages(const char* data, std::size_t size);

// The pages of a PostScript file, from its %%Pages: comment, else from its %%Page: comments.
std::optional<long> CountPostScriptPages(const char* data, std::size_t size);

}  // namespace cupslayer
