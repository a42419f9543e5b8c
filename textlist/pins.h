// The text list's pins by description index, shared by its DSP and GUI objects, and its messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace vk::textlist {

enum Pin : int32_t {
  kSelection,
  kTextIO,
  kIndexIn,
  kWrite,
  kClearList,
  kFileName,
  kList,
  kIndexOut,
  kListSize,
  kMode,
  kPinCount
};

// The DSP object's own numbering of its four pins.
enum DspPin : int32_t { kDspSelection, kDspFileName, kDspListSize, kDspMode };

enum Mode : int16_t { kPassive = 0, kActiveRefresh = 1, kImmediateSave = 2 };

// The largest capacity "List Size" gives; larger settings are cut to it.
inline constexpr int32_t kMaxCapacity = 1000000;

// "List Size" truncated toward zero, 0 for anything below 1 or not a number, at most kMaxCapacity.
inline int32_t CapacityOf(float list_size) {
  if (!(list_size >= 1.0f)) return 0;
  if (list_size >= static_cast<float>(kMaxCapacity)) return kMaxCapacity;
  return static_cast<int32_t>(list_size);
}

// The messages between the two objects: a letter, then the text it carries, then a terminator. The same
// letter may mean another thing in the other direction ("s").
enum class ToDsp : char {
  kSelect = 's',    // + the index in decimal digits: answer with the item's text
  kWrite = 'w',     // + a text: write it at the current index
  kClear = 'C',     // empty the list and delete its file
  kTakeLong = 'T',  // the answer OK to the too-long warning: load the file's first characters
};
enum class ToGui : char {
  kOpened = 'O',   // the DSP object is open: messages to it are taken from now on
  kClosing = 's',  // the DSP object closes: send it nothing more
  kTooLong = 'F',  // the file holds more than kMaxCharacters: ask the user whether to load it cut
  kList = 'l',     // + the entries joined by ",": the list the host shows
  kItem = 'd',     // + the current item's text
};

// A message's text: its bytes up to the terminator (all of them when it has none); empty without data.
inline std::string_view MessageText(int32_t size, const void* data) {
  if (data == nullptr || size < 1) return {};
  const std::string_view message(static_cast<const char*>(data), static_cast<size_t>(size));
  return message.substr(0, message.find('\0'));
}

}  // namespace vk::textlist
