// The text list: its entries (the file's lines, markup entries among them), the selectable items and
// their entry numbers, the capacity cut, and the file's byte format both ways. No threads, no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk::textlist {

// Files longer than this many characters (bytes other than CR and LF) load only when confirmed.
inline constexpr int32_t kMaxCharacters = 1000;

// The characters of a file's bytes that count against kMaxCharacters.
int32_t CharacterCount(std::string_view bytes);
// An entry read from a file that stays in the list but cannot be selected.
bool IsMarkupEntry(std::string_view entry);
// A written text that becomes a markup entry.
bool IsMarkupText(std::string_view text);
// Whether every byte of a file belongs to an entry ended by its terminator, apart from blank characters
// (CR, LF, space, tab) after the last one. A file in another line format (LF alone, CR LF without ";")
// or with text after its last terminator is not: the list never saves over it.
bool InListFormat(std::string_view bytes);

class ListModel {
 public:
  // Empties the list and sizes it for `capacity` items (below 1: none).
  void Reset(int32_t capacity);
  // Reads entries from the first `limit` of `bytes` while items fit; the list must have been reset. The bytes
  // after the last entry taken (entries past the capacity, text after the last terminator) are kept as they
  // are, and written back after the entries.
  void Parse(std::string_view bytes, size_t limit = std::string_view::npos);
  // Writes `text` at item `index`; an index outside 0 .. capacity - 1 writes nothing and answers false.
  bool Write(int32_t index, std::string_view text);

  // "l" followed by the entries joined by ","; empty after Clear.
  std::string ListText() const;
  // The file's bytes: every entry followed by its terminator as it was read (";" CR LF for a written
  // one, and for a short one that another entry now follows), then the bytes not taken.
  std::string FileBytes() const;
  // Empties the list; its text becomes empty (no leading "l") until the next write or reset.
  void Clear();

  int32_t Capacity() const { return capacity_; }
  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }
  // Item `index`'s text; empty past the last item.
  std::string_view Item(int32_t index) const;
  // Item `index`'s 1-based entry number; 0 past the last item.
  int32_t Position(int32_t index) const;

 private:
  struct Entry {
    std::string text;
    std::string end;  // the terminator as read; empty: ";" CR LF
  };
  struct ItemRecord {
    std::string text;
    int32_t position;  // 1-based entry number
  };
  void AppendItem(std::string_view entry_text, std::string_view item_text);

  int32_t capacity_ = 0;
  bool cleared_ = false;  // the list text is empty rather than "l"
  std::vector<Entry> entries_;
  std::vector<ItemRecord> items_;
  std::string rest_;  // the file's bytes after the last entry taken
};

}  // namespace vk::textlist
