// A name as one row of a list shows it. A printer, user or document name may hold a line feed or another
// control character; drawn as it stands, a line feed breaks the row in two, and most of the others show
// as nothing or as an empty box. In a row each shows as a visible symbol instead, and the row stays one row.
#pragma once

#include <QString>

#include <string>

// text as a row shows it. Shown as symbols: the C0 controls, as Unicode's control pictures (U+2400 plus
// the code); DEL, as U+2421; NEL and the line and paragraph separators, which break a row like a line
// feed, as U+2424, the symbol for newline; the other C1 controls, which have no picture of their own, as
// U+FFFD; the bidirectional formatting characters (embeddings, overrides, isolates, the directional and
// Arabic letter marks), which would reorder the rest of the row, as U+FFFD too. A text without them comes
// back as it is.
QString RowText(const QString& text);

// text with only its bidirectional formatting characters shown as U+FFFD: for the details box, which
// shows every other character of a field as it is.
QString WithBidiControlsAsSymbols(const QString& text);

// Whether RowText would change the text that text converts to.
bool HoldsCharactersShownAsSymbols(const std::wstring& text);

// A name as the window lays it out, in a row, a caption or the details box. Anyone may choose a job's
// title, and laying out a long run of combining marks on one character takes the toolkit time that grows
// with the square of the run (a title of 10,000 marks held the window two seconds), a very long text time
// that grows with it. So a run of combining marks (Unicode's categories Mn, Mc and Me) on one character
// keeps its first kMarksOnOneCharacter, more than any script stacks on a letter; and a text longer than
// kLongestShownText UTF-16 units, more than any print server lets a name have, shows its first ones and
// then "…" (U+2026), kLongestShownText in all, a character beyond the plane never cut in two. Any other
// text comes back as it is.
constexpr int kMarksOnOneCharacter = 8;
constexpr qsizetype kLongestShownText = 512;
QString BoundedForShowing(const QString& text);

// Whether BoundedForShowing would change the text that text converts to, for a text whose characters are
// all of the Basic Multilingual Plane (as the job list copies them directly); any other text is to be given
// to BoundedForShowing itself.
bool NeedsBoundingForShowing(const std::wstring& text);
