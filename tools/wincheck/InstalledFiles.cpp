// Reading shortcuts through the shell's own link object and version information through version.dll.
#include "InstalledFiles.h"

#include "PrintingList.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <vector>

namespace {

// COM for the calling thread, for as long as the object lives.
class ComScope {
 public:
  // S_FALSE, for a thread that already has COM, counts as success and also needs its
  // CoUninitialize; after a failure there must be none. m_ready remembers which.
  ComScope() : m_ready(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (m_ready) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Ready() const { return m_ready; }

 private:
  bool m_ready;
};

// Releases a COM interface once.
template <typename Interface>
class Released {
 public:
  Released() = default;
  ~Released() {
    if (m_pointer != nullptr) m_pointer->Release();
  }
  // A copy would release the same pointer twice.
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  // For one call only: a second write would drop the first interface without releasing it.
  Interface** Out() { return &m_pointer; }
  Interface* operator->() const { return m_pointer; }

 private:
  Interface* m_pointer = nullptr;
};

// Lets a caller print its reason and return the error status in one statement.
int Failed(const std::string& why) {
  PrintLine("fail " + why);
  return 1;
}

}  // namespace

int PrintShortcut(const std::wstring& path) {
  // Declared before both interfaces, so it is destroyed after them: file, link, then COM. An
  // interface must not be released once CoUninitialize has closed COM.
  const ComScope com;
  if (!com.Ready()) return Failed("COM did not start");
  Released<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.Out())))) {
    return Failed("the shell has no link object");
  }
  Released<IPersistFile> file;
  // The same object under its second interface: what file loads, link then answers for.
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out())))) {
    return Failed("the link object cannot load files");
  }
  if (FAILED(file->Load(path.c_str(), STGM_READ))) return Failed("the shortcut does not load");
  wchar_t text[MAX_PATH * 4] = {};
  if (FAILED(link->GetPath(text, MAX_PATH * 4, nullptr, 0))) return Failed("the shortcut has no target");
  PrintLine("target " + PrintableUtf8(text));
  // Cleared so that a call that writes nothing prints an empty text and not the target again.
  text[0] = L'\0';
  link->GetWorkingDirectory(text, MAX_PATH * 4);
  PrintLine("directory " + PrintableUtf8(text));
  text[0] = L'\0';
  link->GetArguments(text, MAX_PATH * 4);
  PrintLine("arguments " + PrintableUtf8(text));
  return 0;
}

int PrintVersionInfo(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return Failed("the file has no version information");
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return Failed("the version information does not read");

  void* value = nullptr;
  UINT length = 0;
  // VerQueryValueW returns pointers into block, not copies, so block has to live as long as they
  // are used.
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return Failed("the version information has no fixed part");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Two 16-bit parts sit in each 32-bit half, high part first: 0x00010002 and 0x00030004 print as
  // 1.2.3.4.
  PrintLine("file-version " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) +
            "." + std::to_string(LOWORD(fixed->dwFileVersionLS)));

  // The texts of the first language the file names.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < sizeof(Translation)) {
    return Failed("the version information names no language");
  }
  const auto* translation = static_cast<const Translation*>(value);
  wchar_t prefix[64];
  // Language and code page form one eight-digit key: 0x0409 with 1200 (0x04b0) gives
  // \StringFileInfo\040904b0\, 25 characters, well within the 64.
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription", L"CompanyName",
                              L"LegalCopyright", L"OriginalFilename"}) {
    const std::wstring key = prefix + std::wstring(name);
    // A text the file lacks is left out without failing the run.
    if (VerQueryValueW(block.data(), key.c_str(), &value, &length) && length > 0) {
      PrintLine(PrintableUtf8(name) + " " + PrintableUtf8(static_cast<const wchar_t*>(value)));
    }
  }
  return 0;
}
