// A file the server publishes (a queue's PPD), read whole into memory in pieces of its own. IPP answers
// are not held: the answer reader parses them as they arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace cupslayer {

// Pieces rather than one growing block: a block doubling toward a large answer would hold it one and a half
// times over at the end.
class AnswerBody {
 public:
  static constexpr std::size_t kPieceBytes = 1024 * 1024;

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

 private:
  std::vector<std::vector<char>> m_pieces;
  std::size_t m_size = 0;
};

}  // namespace cupslayer
