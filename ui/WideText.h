// Wide text from the listing module into the window's own text, and back.
#pragma once

#include <QString>

#include <string>

// The same text as QString::fromStdWString gives. Job lines come by the ten thousand on every tick, and
// Qt's general decoder took most of the time the window adds to a listing; the common case (characters
// of the Basic Multilingual Plane that are not surrogates, no byte-order mark in front) is copied
// directly, anything else goes to Qt's decoder.
QString QStringFromWide(const std::wstring& text);

// Whether QStringFromWide copies this text directly, and the direct copy itself into out, which has room
// for text.size() units. Texts copied directly give the same characters whether they are converted one by
// one or joined first.
bool CopiesDirectly(const std::wstring& text);
void CopyDirectly(const std::wstring& text, char16_t* out);

// The module's text kept in the window's own text so that WideFromKept gives it back exactly. Qt's decoder
// turns the stand-ins for undecodable bytes (U+DC80..U+DCFF) into U+FFFD, and a printer name sent back
// that way names no printer; here every UTF-16 unit stays what it was. Exact for every text the module
// gives (Unicode characters and those stand-ins); a value beyond Unicode, which the module never gives,
// is kept as U+FFFD. For showing, QStringFromWide's text is the one to use.
QString KeptFromWide(const std::wstring& text);
std::wstring WideFromKept(const QString& kept);
