// CUPS-Get-Document: the answer's IPP part, then the document itself as the data that follows it, written
// to a file as it comes so that a large document never sits in memory.
#include "DocumentFetch.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace cupslayer {
namespace {

// Writes a document into a file of its own: created new (never through a link someone left there) and
// readable by the unprivileged counter, in a folder nobody else can enter.
class DocumentFile {
 public:
  explicit DocumentFile(const std::string& path)
      : m_path(path), m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)) {}
  ~DocumentFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_kept) unlink(m_path.c_str());
  }
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  bool Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = write(m_fd, data, size);
      if (written < 0) return false;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }
  bool Keep() {
    m_kept = close(m_fd) == 0;
    m_fd = -1;
    return m_kept;
  }

 private:
  std::string m_path;
  int m_fd;
  bool m_kept = false;
};

FetchedDocument Result(FetchResult result, std::string format = {}) {
  FetchedDocument fetched;
  fetched.result = result;
  fetched.format = std::move(format);
  return fetched;
}

// A failure of our own file, not of the server: its outcome says so, whatever the result.
FetchedDocument LocalFailure(FetchResult result, const char* what) {
  FetchedDocument failed = Result(result);
  failed.outcome = Outcome::Of(OutcomeKind::LocalIoError, std::string(what) + ": " + std::strerror(errno));
  return failed;
}

// What the answer's IPP part says of the document: NoAnswer when there is none.
FetchResult ResultOfAnswer(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Answered:
      return FetchResult::Fetched;
    case OutcomeKind::NotFound:
      return FetchResult::NoSuchDocument;
    case OutcomeKind::Refused:
      return FetchResult::Refused;
    default:
      return FetchResult::NoAnswer;  // lost, timed out, still busy: tried again later
  }
}

}  // namespace

FetchedDocument FetchDocument(CupsConnection& connection, const std::string& printerName, int jobId, int documentNumber,
                              const std::string& path, const Deadline& deadline) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return Result(FetchResult::Refused);
  IppPtr request = connection.NewRequest(IPP_OP_CUPS_GET_DOCUMENT);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", documentNumber);

  const Reply reply = connection.SendForData(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  const FetchResult result = ResultOfAnswer(reply.outcome);
  if (answer == nullptr || result != FetchResult::Fetched) {
    connection.Reset();
    FetchedDocument failed = Result(result);
    failed.status = answer != nullptr ? ippGetStatusCode(answer) : reply.outcome.ippStatus;
    failed.outcome = reply.outcome;
    return failed;
  }
  // A document the server keeps compressed cannot be counted as it comes.
  if (ipp_attribute_t* compression = ippFindAttribute(answer, "compression", IPP_TAG_KEYWORD)) {
    const std::optional<std::string> kind = TextOf(compression);
    if (kind && *kind != "none") {
      connection.Reset();
      return Result(FetchResult::Compressed);
    }
  }
  const std::string format =
      TextOf(ippFindAttribute(answer, "document-format", IPP_TAG_MIMETYPE)).value_or(std::string());

  DocumentFile file(path);
  if (!file.IsOpen()) {
    connection.Reset();
    return LocalFailure(FetchResult::LocalIoError, "the document's file could not be made");
  }
  std::size_t fetched = 0;
  char chunk[64 * 1024];
  for (;;) {
    const long got = connection.ReadBody(chunk, sizeof(chunk), deadline);
    if (got == 0) break;
    if (got < 0) {
      connection.Reset();
      return Result(FetchResult::NoAnswer);
    }
    fetched += static_cast<std::size_t>(got);
    if (fetched > kMostDocumentBytes) {
      connection.Reset();
      return Result(FetchResult::TooLarge);
    }
    if (!file.Write(chunk, static_cast<std::size_t>(got))) {
      connection.Reset();
      return LocalFailure(FetchResult::LocalIoError, "the document's file could not be written");
    }
  }
  if (!file.Keep()) return LocalFailure(FetchResult::LocalIoError, "the document's file could not be written");
  return Result(FetchResult::Fetched, format);
}

}  // namespace cupslayer
