// libFuzzer target for the text list's file parser and its writes: the first byte sets the capacity (and
// a cut), the rest is a file; the same bytes, cut at every 0, are then written as texts at indices taken
// from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "textlist/list_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vk::textlist::ListModel list;
  // Read and saved unchanged, any file gives its bytes back, whatever the cut (a confirmed long file's
  // first bytes too).
  list.Reset(data[0] % 64);
  list.Parse(bytes, static_cast<size_t>(data[0]) * 3);
  if (list.FileBytes() != bytes) std::abort();
  list.Reset(data[0] % 64);
  list.Parse(bytes);
  if (list.FileBytes() != bytes) std::abort();
  if (list.ItemCount() > list.Capacity()) std::abort();
  for (int32_t i = 0; i < list.ItemCount(); ++i) {
    if (list.Position(i) < 1 || list.Position(i) > list.EntryCount()) std::abort();
  }
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view text = bytes.substr(at, end - at);
    list.Write(text.empty() ? 0 : static_cast<uint8_t>(text[0]) % 80, text);
    at = end + 1;
  }
  for (int32_t i = 0; i < list.ItemCount(); ++i) {
    if (list.Position(i) < 1 || list.Position(i) > list.EntryCount()) std::abort();
  }
  (void)list.ListText();
  (void)list.FileBytes();
  return 0;
}
