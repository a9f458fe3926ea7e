// What the system says of an installed program: where a shortcut leads, and the version information
// of a program file. For the installer's check.
#pragma once

#include <string>

// Prints "target <path>", "directory <folder>" and "arguments <text>" of the shortcut (.lnk) at path, as
// the shell resolves it; returns 0, or 1 with a "fail" line when the shell cannot read it.
int PrintShortcut(const std::wstring& path);

// Prints "file-version <a.b.c.d>" and one "<name> <value>" line per text of the program file's version
// information (ProductName, ProductVersion, FileVersion, LegalCopyright, ...); returns 0, or 1 with a
// "fail" line when the file has none.
int PrintVersionInfo(const std::wstring& path);
