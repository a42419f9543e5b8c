// The matrix value text: a gain matrix as "(S,T,N)" followed by one "(s,t,v)" item per non-zero cell,
// cut into at most five pin texts of at most 500 characters at record boundaries. Written by the entry
// panel, read by the mixers and by the panel itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "matrix/joined_text.h"

namespace vk::matrix {

inline constexpr int kMaxChunks = 5;
inline constexpr size_t kChunkLength = 500;

// The whole text of a matrix of `sources` columns and `targets` rows, cells[t * sources + s] being the
// value from source s to target t (cells past the span read as 0). Values are written with `decimals`
// (0, 1 or 2; others are taken as the nearest of these) fixed decimals. The header counts every
// non-zero cell; items are left out once they no longer fit 20 characters per counted cell.
std::string WriteMatrixText(int32_t sources, int32_t targets, std::span<const float> cells, int32_t decimals);

// The text cut into chunks, each a view into `text`: chunk k for pin k, at most kMaxChunks of them.
struct MatrixChunks {
  std::array<std::string_view, kMaxChunks> chunk{};
  int32_t count = 0;
};
MatrixChunks ChunkMatrixText(std::string_view text);

// The texts of the kMaxChunks pins: the chunks, then `blank` for each pin without one.
std::array<std::string, kMaxChunks> PinTexts(std::string_view text, std::string_view blank);

// A record's delimiters: "(" at open, then the next "," (first), the next "," after it (second) and
// the next ")" after that (close). Its fields lie strictly between them.
struct Record {
  size_t open, first, second, close;
};

// The next record whose "(" is at or after `from`; none when no "(" follows or one of the other
// delimiters is missing after it.
inline std::optional<Record> FindRecord(const JoinedText& text, size_t from) {
  Record r{};
  r.open = text.Find('(', from);
  if (r.open == JoinedText::npos) return std::nullopt;
  r.first = text.Find(',', r.open + 1);
  if (r.first == JoinedText::npos) return std::nullopt;
  r.second = text.Find(',', r.first + 1);
  if (r.second == JoinedText::npos) return std::nullopt;
  r.close = text.Find(')', r.second + 1);
  if (r.close == JoinedText::npos) return std::nullopt;
  return r;
}

}  // namespace vk::matrix
