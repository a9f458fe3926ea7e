// The kernel's ANSI string and memory routines, as the listing module uses them to copy spooler strings.
#include "SpoolerApi.h"

#include <cstring>

extern "C" int lstrlenA(LPCSTR lpString) {
  // A null address measures 0, so a missing spooler string copies as empty text.
  if (lpString == nullptr) return 0;
  return static_cast<int>(std::strlen(lpString));
}

extern "C" LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

extern "C" void RtlMoveMemory(void* Destination, const void* Source, SIZE_T Length) {
  if (Length == 0) return;
  std::memmove(Destination, Source, Length);
}
