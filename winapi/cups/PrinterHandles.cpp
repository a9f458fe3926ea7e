// The table of open printer handles.
#include "PrinterHandles.h"

namespace cupslayer {

PrinterHandles& PrinterHandles::Instance() {
  static PrinterHandles handles;
  return handles;
}

HANDLE PrinterHandles::Add(std::shared_ptr<OpenPrinter> printer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Handles are never reused, so a stale handle cannot reach a printer opened later.
  m_next += 4;
  m_open.emplace(m_next, std::move(printer));
  return reinterpret_cast<HANDLE>(m_next);
}

std::shared_ptr<OpenPrinter> PrinterHandles::Find(HANDLE handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_open.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == m_open.end() ? nullptr : found->second;
}

bool PrinterHandles::Remove(HANDLE handle) {
  // Released after the lock (or by the last call still using it), declared before it.
  std::shared_ptr<OpenPrinter> closing;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_open.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == m_open.end()) return false;
  closing = std::move(found->second);
  m_open.erase(found);
  return true;
}

}  // namespace cupslayer
