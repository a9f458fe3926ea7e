// A connection to the CUPS server that CUPS_SERVER names, for the benchmark tools that speak IPP
// themselves: the server filler and the bare requests that stand as the floor.
#pragma once

#include <cups/cups.h>

#include <string>

namespace bench {

class CupsConnection {
 public:
  // Connects to cupsServer() (CUPS_SERVER, a unix socket for the benchmark server); throws
  // std::runtime_error when nothing answers.
  CupsConnection();
  ~CupsConnection();
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  http_t* Get() const { return m_http; }

 private:
  http_t* m_http;
};

// The IPP address of a queue on the connected server, as cupsd expects it in printer-uri.
std::string PrinterUri(const std::string& printerName);

// Owns an IPP message and frees it once.
class IppMessage {
 public:
  explicit IppMessage(ipp_t* message) : m_message(message) {}
  ~IppMessage() { ippDelete(m_message); }
  IppMessage(const IppMessage&) = delete;
  IppMessage& operator=(const IppMessage&) = delete;

  ipp_t* Get() const { return m_message; }
  explicit operator bool() const { return m_message != nullptr; }

 private:
  ipp_t* m_message;
};

}  // namespace bench
