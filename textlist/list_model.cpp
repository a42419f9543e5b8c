#include "textlist/list_model.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "textlist/pins.h"

namespace vk::textlist {
namespace {

bool StartsWithBar(std::string_view s) {
  return s.size() >= 2 && s[0] == '>' && (s[1] == '|' || s[1] == ']');
}

// The entry starting at `at`: where its text ends, and where the bytes after its terminator begin; no
// value when no terminator follows. An entry ends at ";" followed by CR (the CR and the byte after it
// go too) or at a final ";".
std::optional<std::pair<size_t, size_t>> NextEntry(std::string_view bytes, size_t at) {
  for (size_t end = at; end < bytes.size(); ++end) {
    if (bytes[end] != ';') continue;
    if (end + 1 == bytes.size()) return std::pair{end, end + 1};
    if (bytes[end + 1] == '\r') return std::pair{end, std::min(end + 3, bytes.size())};
  }
  return std::nullopt;
}

constexpr const char* kTerminator = ";\r\n";

}  // namespace

int32_t CharacterCount(std::string_view bytes) {
  int32_t count = 0;
  for (const char c : bytes) count += (c != '\r' && c != '\n') ? 1 : 0;
  return count;
}

bool IsMarkupEntry(std::string_view entry) {
  if (entry.starts_with(">-") || entry.starts_with(">~")) return true;
  if (!StartsWithBar(entry)) return false;
  // ">|~x" and ">|>~x" are markup, while ">|head" is not and becomes the item "head".
  return (entry.size() >= 3 && entry[2] == '~') || entry.substr(2).starts_with(">~");
}

bool IsMarkupText(std::string_view text) {
  if (text.starts_with(">-") || text.starts_with(">~")) return true;
  return StartsWithBar(text) && text.size() >= 4 && text[3] == '~';
}

bool InListFormat(std::string_view bytes) {
  size_t at = 0;
  while (const auto entry = NextEntry(bytes, at)) at = entry->second;
  return bytes.substr(at).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void ListModel::Reset(int32_t capacity) {
  capacity_ = std::max<int32_t>(capacity, 0);
  cleared_ = false;
  rest_.clear();
  entries_.clear();
  items_.clear();
  items_.reserve(static_cast<size_t>(std::min(capacity_, 4096)));
}

void ListModel::Clear() {
  Reset(capacity_);
  // Set after Reset, which lowers the flag.
  cleared_ = true;
}

void ListModel::AppendItem(std::string_view entry_text, std::string_view item_text) {
  entries_.push_back({std::string(entry_text), {}});
  items_.push_back({std::string(item_text), EntryCount()});
}

void ListModel::Parse(std::string_view bytes, size_t limit) {
  size_t at = 0;
  const std::string_view taken = bytes.substr(0, limit);
  while (ItemCount() < capacity_ && at < taken.size()) {
    const auto entry = NextEntry(taken, at);
    if (!entry) break;  // text after the last terminator is no entry
    // The terminator as the whole file has it: a ";" ending the bytes taken may be followed by CR.
    const size_t semicolon = entry->first;
    const size_t next = semicolon + 1 < bytes.size() && bytes[semicolon + 1] == '\r'
                            ? std::min(semicolon + 3, bytes.size())
                            : semicolon + 1;
    const std::string_view text = bytes.substr(at, semicolon - at);
    const std::string_view end = bytes.substr(semicolon, next - semicolon);
    at = next;
    if (IsMarkupEntry(text)) {
      entries_.push_back({std::string(text), std::string(end)});
    } else {
      AppendItem(text, StartsWithBar(text) ? text.substr(2) : text);
      entries_.back().end = end;
    }
  }
  rest_ = bytes.substr(at);
}

bool ListModel::Write(int32_t index, std::string_view text) {
  if (index < 0 || index >= capacity_) return false;  // the item tables hold capacity items
  cleared_ = false;
  const bool markup = IsMarkupText(text);
  if (index < ItemCount()) {
    ItemRecord& item = items_[static_cast<size_t>(index)];
    const auto entry = static_cast<size_t>(item.position - 1);
    if (markup) {
      // A new entry before the item's own; the items from here on move one entry down.
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(entry), Entry{std::string(text), {}});
      for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) ++items_[i].position;
    } else {
      entries_[entry].text = text;
      item.text = text;
    }
    return true;
  }
  // Past the last item: empty items up to the index, then the text.
  while (ItemCount() < index) AppendItem({}, {});
  if (markup) {
    entries_.push_back({std::string(text), {}});
  } else {
    AppendItem(text, text);
  }
  return true;
}

std::string ListModel::ListText() const {
  if (cleared_) return {};
  std::string text(1, static_cast<char>(ToGui::kList));
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) text += ',';
    text += entries_[i].text;
  }
  return text;
}

std::string ListModel::FileBytes() const {
  std::string bytes;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    bytes += entry.text;
    // A ";" or ";" CR that ended the bytes read would take the next entry's first byte: it gets CR LF.
    // Before the bytes not taken it stays as it was, so they follow it as they did.
    const bool followed = i + 1 < entries_.size();
    bytes += entry.end.empty() || (entry.end.size() < 3 && followed) ? std::string_view(kTerminator)
                                                                     : std::string_view(entry.end);
  }
  return bytes + rest_;
}

// The view points into the stored item, so it must not be kept across a change to the list.
std::string_view ListModel::Item(int32_t index) const {
  if (index < 0 || index >= ItemCount()) return {};
  return items_[static_cast<size_t>(index)].text;
}

int32_t ListModel::Position(int32_t index) const {
  if (index < 0 || index >= ItemCount()) return 0;
  return items_[static_cast<size_t>(index)].position;
}

}  // namespace vk::textlist
