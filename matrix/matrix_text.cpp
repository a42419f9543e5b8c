#include "matrix/matrix_text.h"

#include <algorithm>
#include <charconv>

namespace vk::matrix {
namespace {

constexpr size_t kItemRoom = 20;  // characters the writer allows per counted cell

void AppendInteger(std::string& out, int32_t value) {
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// "(s,t,v)" with the value in fixed notation with `decimals` decimals ("." whatever the locale).
// Answers the item's length in `buffer`.
size_t FormatItem(std::array<char, 80>& buffer, int32_t s, int32_t t, float value, int32_t decimals) {
  char* const end = buffer.data() + buffer.size();
  char* p = buffer.data();
  auto put = [&](char c) {
    if (p != end) *p++ = c;
  };
  auto number = [&](auto... arguments) {
    const auto written = std::to_chars(p, end, arguments...);  // the value: at most 39 digits and 4 more
    if (written.ec == std::errc()) p = written.ptr;
  };
  put('(');
  number(s);
  put(',');
  number(t);
  put(',');
  number(value, std::chars_format::fixed, decimals);
  put(')');
  return static_cast<size_t>(p - buffer.data());
}

}  // namespace

std::string WriteMatrixText(int32_t sources, int32_t targets, std::span<const float> cells,
                            int32_t decimals) {
  decimals = std::clamp(decimals, 0, 2);
  const size_t columns = sources > 0 ? static_cast<size_t>(sources) : 0;
  const size_t rows = targets > 0 ? static_cast<size_t>(targets) : 0;
  // Only cells the span holds can be non-zero, so a huge S or T costs nothing.
  const size_t cell_count =
      columns == 0 ? 0 : (rows <= cells.size() / columns ? rows * columns : cells.size());
  int64_t counted = 0;
  for (size_t k = 0; k < cell_count; ++k) counted += cells[k] != 0.0f ? 1 : 0;  // NaN counts
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(counted, INT32_MAX));

  std::string text = "(";
  AppendInteger(text, sources);
  text += ',';
  AppendInteger(text, targets);
  text += ',';
  AppendInteger(text, n);
  text += ')';
  const size_t capacity = kItemRoom * static_cast<size_t>(n) + 1;
  text.reserve(text.size() + capacity);
  const size_t header = text.size();
  for (size_t k = 0; k < cell_count; ++k) {
    if (cells[k] == 0.0f) continue;
    std::array<char, 80> item;
    const size_t length = FormatItem(item, static_cast<int32_t>(k % columns),
                                     static_cast<int32_t>(k / columns), cells[k], decimals);
    if (1 + (text.size() - header) + length >= capacity) break;  // this item and the rest stay out
    text.append(item.data(), length);
  }
  return text;
}

MatrixChunks ChunkMatrixText(std::string_view text) {
  MatrixChunks chunks;
  while (!text.empty() && chunks.count < kMaxChunks) {
    size_t length = text.size();
    if (length > kChunkLength) {
      // End before the "(" at index 499 or the nearest one before it. A single record longer than a
      // chunk has none to end at: it is cut after 500 characters.
      const size_t open = text.rfind('(', kChunkLength - 1);
      length = open != std::string_view::npos && open > 0 ? open : kChunkLength;
    }
    chunks.chunk[chunks.count++] = text.substr(0, length);
    text.remove_prefix(length);
  }
  return chunks;
}

std::array<std::string, kMaxChunks> PinTexts(std::string_view text, std::string_view blank) {
  const MatrixChunks chunks = ChunkMatrixText(text);
  std::array<std::string, kMaxChunks> pins;
  for (int k = 0; k < kMaxChunks; ++k) pins[k] = std::string(k < chunks.count ? chunks.chunk[k] : blank);
  return pins;
}

}  // namespace vk::matrix
