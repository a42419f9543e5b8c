/*
 * Turns a file's bytes into two linked views, the entries as written and the selectable items
 * among them, and turns the entries back into list text or file bytes. Reset sets the capacity
 * that bounds Parse and Write, so it comes first. Each item carries its entry's number, which is
 * how a write to an item finds the entry to change.
 */
#include "textlist/list_model.h"

#include <algorithm>

namespace vk::textlist {
namespace {

bool StartsWithBar(std::string_view s) {
  return s.size() >= 2 && s[0] == '>' && (s[1] == '|' || s[1] == ']');
}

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

void ListModel::Reset(int32_t capacity) {
  capacity_ = std::max<int32_t>(capacity, 0);
  cleared_ = false;
  entries_.clear();
  items_.clear();
  // The cap keeps a huge capacity from allocating up front; past 4096 items the vector grows as
  // needed.
  items_.reserve(static_cast<size_t>(std::min(capacity_, 4096)));
}

void ListModel::Clear() {
  Reset(capacity_);
  // Set after Reset, which lowers the flag.
  cleared_ = true;
}

void ListModel::AppendItem(std::string_view entry_text, std::string_view item_text) {
  entries_.emplace_back(entry_text);
  // Counted after the entry went in, so the number is 1-based.
  items_.push_back({std::string(item_text), EntryCount()});
}

void ListModel::Parse(std::string_view bytes) {
  size_t at = 0;
  // Markup entries don't count against the capacity, but reading stops once the last item fits, so
  // markup behind it is left out.
  while (ItemCount() < capacity_ && at < bytes.size()) {
    // An entry ends at ";" followed by CR (the CR and the byte after it go too) or at a final ";".
    size_t end = at;
    size_t next = bytes.size();
    bool found = false;
    for (; end < bytes.size(); ++end) {
      if (bytes[end] != ';') continue;
      if (end + 1 == bytes.size()) {
        next = end + 1;
        found = true;
        break;
      }
      if (bytes[end + 1] == '\r') {
        // In "a;\r\nb;" the ";" at 1 gives 4, where "b" starts; the minimum covers bytes that end
        // on the CR.
        next = std::min(end + 3, bytes.size());
        found = true;
        break;
      }
    }
    if (!found) break;  // text after the last terminator is no entry
    const std::string_view entry = bytes.substr(at, end - at);
    at = next;
    if (IsMarkupEntry(entry)) {
      entries_.emplace_back(entry);
    } else {
      AppendItem(entry, StartsWithBar(entry) ? entry.substr(2) : entry);
    }
  }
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
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(entry), std::string(text));
      // An item at entry 2 gets the markup inserted at offset 1 and moves to entry 3, its text
      // unchanged.
      for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) ++items_[i].position;
    } else {
      entries_[entry] = text;
      item.text = text;
    }
    return true;
  }
  // Past the last item: empty items up to the index, then the text.
  while (ItemCount() < index) AppendItem({}, {});
  if (markup) {
    // No item is added, so the index still lies past the last item.
    entries_.emplace_back(text);
  } else {
    AppendItem(text, text);
  }
  return true;
}

std::string ListModel::ListText() const {
  if (cleared_) return {};
  std::string text = "l";
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) text += ',';
    text += entries_[i];
  }
  return text;
}

std::string ListModel::FileBytes() const {
  std::string bytes;
  for (const std::string& entry : entries_) {
    bytes += entry;
    // The last entry needs its terminator too, or Parse would drop it.
    bytes += ";\r\n";
  }
  return bytes;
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
