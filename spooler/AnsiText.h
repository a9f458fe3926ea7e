// Conversion between the spooler's ANSI code page and the program's wide text, and the copy of a
// spooler string out of the spooler's buffer.
#pragma once

#include "PlatformApi.h"

#include <optional>
#include <string>

// The wide text of an ANSI string; bytes the code page cannot decode still give a character each.
std::wstring WideFromAnsi(const std::string& ansi);

// The ANSI form of a wide text, or std::nullopt when the code page cannot hold it.
std::optional<std::string> AnsiFromWide(const std::wstring& wide);

// Copies the zero-terminated ANSI string at address into program-owned wide text; a null address gives
// empty text. The copy does not refer to the spooler's buffer.
std::wstring CopySpoolerString(LPCSTR address);
