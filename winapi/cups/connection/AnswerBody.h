// An answer read whole into memory, in pieces of its own, before it is parsed: reading large pieces from
// the connection is twice as fast as letting the IPP parser ask it for a few bytes at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace cupslayer {

// Pieces rather than one growing block: a block doubling toward a large answer would hold it one and a half
// times over at the end.
class AnswerBody {
 public:
  static constexpr std::size_t kPieceBytes = 1024 * 1024;

  // Where a reader of the body has got to.
  struct Cursor {
    std::size_t piece = 0;
    std::size_t offset = 0;
  };

  std::size_t Size() const { return m_size; }
  void Append(const char* data, std::size_t size) {
    while (size > 0) {
      if (m_pieces.empty() || m_pieces.back().size() == kPieceBytes) {
        m_pieces.emplace_back();
        m_pieces.back().reserve(kPieceBytes);
      }
      std::vector<char>& piece = m_pieces.back();
      const std::size_t taken = std::min(size, kPieceBytes - piece.size());
      piece.insert(piece.end(), data, data + taken);
      data += taken;
      size -= taken;
      m_size += taken;
    }
  }
  std::string Joined() const {
    std::string whole;
    whole.reserve(m_size);
    for (const std::vector<char>& piece : m_pieces) whole.append(piece.data(), piece.size());
    return whole;
  }
  // Copies the next bytes out from the cursor and moves it on; fewer at the end.
  std::size_t Read(Cursor& cursor, unsigned char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size && cursor.piece < m_pieces.size()) {
      const std::vector<char>& piece = m_pieces[cursor.piece];
      const std::size_t taken = std::min(size - done, piece.size() - cursor.offset);
      std::memcpy(buffer + done, piece.data() + cursor.offset, taken);
      done += taken;
      cursor.offset += taken;
      if (cursor.offset == piece.size()) {
        ++cursor.piece;
        cursor.offset = 0;
      }
    }
    return done;
  }

 private:
  std::vector<std::vector<char>> m_pieces;
  std::size_t m_size = 0;
};

}  // namespace cupslayer
