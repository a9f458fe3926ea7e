// The job list's lines in one block.
#include "JobRows.h"

#include "RowText.h"
#include "WideText.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::size_t kLongestRow = std::numeric_limits<std::uint32_t>::max();

// Whether every field of the line is copied as it stands and shows as it stands, and the line is short
// enough for its ends to be kept.
bool JoinsDirectly(const JobLine& line, std::size_t& length) {
  length = line.Fields.size() - 1;
  for (const std::wstring& field : line.Fields) {
    if (!CopiesDirectly(field) || HoldsCharactersShownAsSymbols(field) || NeedsBoundingForShowing(field)) {
      return false;
    }
    length += field.size();
  }
  return length <= kLongestRow;
}

}  // namespace

QString JobRows::Text(std::size_t row) const {
  const Row& r = m_rows[row];
  return QString(reinterpret_cast<const QChar*>(m_text.data() + r.start), static_cast<qsizetype>(r.length));
}

std::optional<QStringList> JobRows::Fields(std::size_t row) const {
  const Row& r = m_rows[row];
  switch (r.kind) {
    case Kind::Plain:
      return std::nullopt;
    case Kind::KeptFields:
      return m_keptFields[r.kept];
    case Kind::Joined:
      break;
  }
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(r.ends.size()));
  std::uint32_t begin = 0;
  for (const std::uint32_t end : r.ends) {
    fields << QString(reinterpret_cast<const QChar*>(m_text.data() + r.start + begin),
                      static_cast<qsizetype>(end - begin));
    begin = end + 1;  // past the separator
  }
  return fields;
}

void JobRows::ReserveLike(const JobRows& other) {
  // A little more than the last listing, for a queue that grew by a few jobs.
  m_text.reserve(other.m_text.size() + other.m_text.size() / 16);
  m_rows.reserve(other.m_rows.size() + other.m_rows.size() / 16);
}

void JobRows::AppendJobLine(const JobLine& line) {
  std::size_t length = 0;
  if (JoinsDirectly(line, length)) {
    // Most lines are their fields joined as they stand: copied straight into the block.
    Row row;
    row.start = m_text.size();
    row.length = static_cast<std::uint32_t>(length);
    row.kind = Kind::Joined;
    m_text.resize(m_text.size() + length);
    char16_t* out = &m_text[row.start];
    char16_t* const first = out;
    for (std::size_t i = 0; i < line.Fields.size(); ++i) {
      if (i > 0) *out++ = static_cast<char16_t>(kJobLineSeparator);
      CopyDirectly(line.Fields[i], out);
      out += line.Fields[i].size();
      row.ends[i] = static_cast<std::uint32_t>(out - first);
    }
    m_rows.push_back(row);
    return;
  }
  // Otherwise the line is converted whole, as the decoder may treat a character differently at the start
  // of a field, and shown in one row; the fields are kept as converted one by one, control characters and
  // all. A field too costly to lay out is kept bounded (BoundedForShowing), and the row shows the fields
  // so kept.
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(line.Fields.size()));
  bool bounded = false;
  for (const std::wstring& field : line.Fields) {
    const QString converted = QStringFromWide(field);
    fields << BoundedForShowing(converted);
    bounded |= fields.back() != converted;
  }
  const QString shown =
      bounded ? fields.join(QChar(static_cast<char16_t>(kJobLineSeparator))) : QStringFromWide(line.Text());
  m_keptFields.push_back(std::move(fields));
  AppendShown(RowText(shown), Kind::KeptFields);
}

void JobRows::AppendText(const std::wstring& text) {
  AppendShown(RowText(BoundedForShowing(QStringFromWide(text))), Kind::Plain);
}

void JobRows::AppendShown(const QString& shown, Kind kind) {
  Row row;
  row.start = m_text.size();
  row.length = static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(shown.size()), kLongestRow));
  row.kind = kind;
  if (kind == Kind::KeptFields) row.kept = static_cast<std::uint32_t>(m_keptFields.size() - 1);
  m_text.append(reinterpret_cast<const char16_t*>(shown.utf16()), row.length);
  m_rows.push_back(row);
}

void JobRows::Remove(std::size_t row) {
  // Rare (tests, and never a listing): the text stays in the block, only the row goes.
  m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
}

bool JobRows::operator==(const JobRows& other) const {
  if (m_rows.size() != other.m_rows.size()) return false;
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    if (!SameRow(row, other, row)) return false;
  }
  return true;
}

bool JobRows::SameRow(std::size_t row, const JobRows& other, std::size_t otherRow) const {
  const Row& a = m_rows[row];
  const Row& b = other.m_rows[otherRow];
  if (a.length != b.length || a.kind != b.kind || a.ends != b.ends) return false;
  if (m_text.compare(a.start, a.length, other.m_text, b.start, b.length) != 0) return false;
  return a.kind != Kind::KeptFields || m_keptFields[a.kept] == other.m_keptFields[b.kept];
}

void JobRowsTarget::AddItem(const std::wstring& text) {
  if (m_windowClosed) return;
  m_rows.AppendText(text);
  Compare();
}

void JobRowsTarget::AddJobLine(const JobLine& line) {
  if (m_windowClosed) return;
  m_rows.AppendJobLine(line);
  Compare();
}

void JobRowsTarget::Compare() {
  if (m_shown == nullptr || !m_sameSoFar) return;
  const std::size_t row = m_rows.Count() - 1;
  m_sameSoFar = row < m_shown->Count() && m_rows.SameRow(row, *m_shown, row);
}

bool JobRowsTarget::SameAsShown() const {
  return m_shown != nullptr && m_sameSoFar && m_rows.Count() == m_shown->Count();
}
