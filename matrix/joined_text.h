// Several pin texts read as one string, without copying them: the parts are joined in the order they
// were added, and positions count from the start of the first part.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vk::matrix {

class JoinedText {
 public:
  static constexpr int kMaxParts = 5;
  static constexpr size_t npos = std::string_view::npos;

  // Appends a NUL-terminated text (null reads as empty); parts past kMaxParts are ignored.
  void Add(const char* text) { Add(text != nullptr ? std::string_view(text) : std::string_view()); }
  void Add(std::string_view text) {
    if (count_ == kMaxParts) return;
    parts_[count_] = text;
    starts_[count_] = size_;
    size_ += text.size();
    ++count_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The character at `pos`; '\0' at or past the end.
  char operator[](size_t pos) const {
    for (int i = count_ - 1; i >= 0; --i) {
      if (pos >= starts_[i]) return pos - starts_[i] < parts_[i].size() ? parts_[i][pos - starts_[i]] : '\0';
    }
    return '\0';
  }

  // The position of the first `c` at or after `from`; npos when there is none.
  size_t Find(char c, size_t from) const {
    for (int i = 0; i < count_; ++i) {
      const size_t end = starts_[i] + parts_[i].size();
      if (from >= end) continue;
      const size_t local = from > starts_[i] ? from - starts_[i] : 0;
      const size_t found = parts_[i].find(c, local);
      if (found != std::string_view::npos) return starts_[i] + found;
    }
    return npos;
  }

 private:
  std::array<std::string_view, kMaxParts> parts_{};
  std::array<size_t, kMaxParts> starts_{};
  int count_ = 0;
  size_t size_ = 0;
};

}  // namespace vk::matrix
