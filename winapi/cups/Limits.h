// Every limit and timeout of the spooler layer, in one place: what a request may wait, how many bytes an
// answer may hold, how often a queue is asked again, what a page count may use. Each room reads its own
// section; a value is written here once and nowhere else.
#pragma once

#include <chrono>
#include <cstddef>

namespace cupslayer::limits {

using namespace std::chrono_literals;

// ---- The spooler calls (entry points) ----

// How long one spooler call may wait for the server in all: a listing must give up within a second.
constexpr std::chrono::milliseconds kCallTimeLimit{900};

// ---- The connection ----

// The most bytes of one answer the layer reads: far above the answer for any real queue (10,000 jobs are
// about 3 MB), so only a broken or hostile server reaches it, and then the request fails. The bytes are
// read as they come and only the attributes asked for are kept, never the answer's bytes themselves.
constexpr std::size_t kMostAnswerBytes = 256u * 1024 * 1024;

// The most bytes of the IPP part of a document answer (CUPS-Get-Document), before the document itself:
// cupsd sends a few hundred, so an IPP part that goes on is the server's fault and ends the request.
constexpr std::size_t kMostDocumentIppPartBytes = 4u * 1024 * 1024;

// The most values of one attribute an answer's reader keeps: the layer reads the first value of almost
// every attribute, and no list it asks for (events, reasons) comes near this; the rest are skipped.
constexpr int kMostValuesPerAttribute = 256;

// The most names an answer's reader looks at: longer ones are no attribute the layer asks for (keywords
// are at most 255 bytes), so they are skipped unread.
constexpr std::size_t kMostAttributeNameBytes = 255;

// How many dropped attributes or groups of one answer the reader describes for the trace; the rest are
// only counted, so an answer of a million bad attributes costs no memory for their descriptions.
constexpr std::size_t kMostDroppedTexts = 50;

// ---- Queries ----

// (one IPP request a file: their own limits go here)

// ---- Watches ----

// (queue watches, subscriptions and the printer directory: their spans go here)

// ---- Counting ----

// (the page counter, its sandbox and its child processes: their limits go here)

}  // namespace cupslayer::limits
