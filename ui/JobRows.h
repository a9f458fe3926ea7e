// The job list's lines, kept compactly: a queue of a million jobs is listed every second, and a list
// item of its own for every line took about a kilobyte a job and a long pause on each rebuild. Every
// line's shown text lies in one block, with where the line starts and where each of its fields ends; only
// the rare line whose row shows it otherwise (a control character, text the decoder treats apart) keeps
// its fields beside it.
#pragma once

#include "ItemList.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class JobRows {
 public:
  std::size_t Count() const { return m_rows.size(); }
  bool Empty() const { return m_rows.empty(); }

  // The row's text as it shows.
  QString Text(std::size_t row) const;
  // The seven fields of a job line, or std::nullopt for a row appended as plain text.
  std::optional<QStringList> Fields(std::size_t row) const;

  // Room for as many rows and as much text as other holds, so that a listing like the last one never
  // moves the block as it grows (a move of a hundred megabytes would hold the window up at one line).
  void ReserveLike(const JobRows& other);

  // A job line, shown with its fields joined by ";".
  void AppendJobLine(const JobLine& line);
  // A row of plain text, with no fields of its own.
  void AppendText(const std::wstring& text);
  void Remove(std::size_t row);

  // Whether row shows the same text with the same fields as otherRow of other.
  bool SameRow(std::size_t row, const JobRows& other, std::size_t otherRow) const;

  bool operator==(const JobRows& other) const;
  bool operator!=(const JobRows& other) const { return !(*this == other); }

 private:
  // Where a row's fields are: the ends in the text, or the index of its kept fields.
  enum class Kind : std::uint8_t { Joined, KeptFields, Plain };
  struct Row {
    std::size_t start = 0;
    std::uint32_t length = 0;
    Kind kind = Kind::Plain;
    std::uint32_t kept = 0;                                // index into m_keptFields, for KeptFields
    std::array<std::uint32_t, kJobLineFieldCount> ends{};  // from start, for Joined
  };

  void AppendShown(const QString& shown, Kind kind);

  std::u16string m_text;
  std::vector<Row> m_rows;
  std::vector<QStringList> m_keptFields;
};

// The listing module's target over a block of rows; nothing more is appended once the window is closed.
// Given the rows shown, it compares each row as it comes with the one shown in its place, so that a long
// unchanged queue is known as such when its listing returns, without one more pass over both blocks.
class JobRowsTarget final : public ItemList {
 public:
  JobRowsTarget(JobRows& rows, const bool& windowClosed, const JobRows* shown = nullptr)
      : m_rows(rows), m_windowClosed(windowClosed), m_shown(shown) {}

  void AddItem(const std::wstring& text) override;
  void AddJobLine(const JobLine& line) override;

  // Whether the rows appended are exactly the rows shown; false without rows shown to compare with.
  bool SameAsShown() const;

 private:
  void Compare();

  JobRows& m_rows;
  const bool& m_windowClosed;
  const JobRows* m_shown;
  bool m_sameSoFar = true;
};
