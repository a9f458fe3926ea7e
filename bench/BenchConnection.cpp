// Connecting the benchmark tools to the benchmark's CUPS server.
#include "BenchConnection.h"

#include <stdexcept>

namespace bench {

CupsConnection::CupsConnection()
    : m_http(
          httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr)) {
  // A throw here means the destructor never runs, so a constructed object always holds a
  // connection that httpClose can take.
  if (m_http == nullptr) throw std::runtime_error(std::string("cannot connect to the CUPS server ") + cupsServer());
}

CupsConnection::~CupsConnection() { httpClose(m_http); }

std::string PrinterUri(const std::string& printerName) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                   printerName.c_str());
  return uri;
}

}  // namespace bench
