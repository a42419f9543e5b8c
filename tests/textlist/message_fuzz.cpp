// libFuzzer target for the text list's message handlers, both ways, through the scripted host of
// text_list_rig.h: the DSP object's "s", "w", "C", "T" and the GUI object's "O", "s", "F", "l", "d", as
// any bytes of any size, mixed with pin changes, texts, "List Size" and mode changes, over a list file the
// input also gives. Messages must keep their form both ways, and the index pins must stay equal. Input: byte
// 0 the list size (0 to 63), byte 1 the mode (Passive or Immediate Save) and the warning's answer, then the
// file up to the first 0xFF byte, then operations: a code byte, a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/unique_folder.h"
#include "tests/textlist/text_list_rig.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    return (vk::test::MakeUniqueFolder("vk_textlist_fuzz") / "l.txt").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vk::textlist;
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const float list_size = static_cast<float>(data[0] % 64);
  const int16_t mode = (data[1] & 1) != 0 ? kImmediateSave : kPassive;
  size_t file_end = input.find('\xff', 2);
  if (file_end == std::string_view::npos) file_end = size;
  { std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << input.substr(2, file_end - 2); }
  test::Rig rig(FilePath());
  rig.answer_ok = (data[1] & 2) != 0;
  rig.Open(list_size, mode, (data[1] & 4) != 0);
  size_t at = file_end + 1;
  while (at + 2 <= size) {
    const uint8_t code = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string_view bytes = input.substr(at + 2, length);
    at += 2 + length;
    switch (code % 7) {
      case 0:
        rig.RawToDsp(bytes);
        break;
      case 1:
        rig.RawToGui(bytes);
        break;
      case 2:  // a pin change: pin, then the value
        if (bytes.size() >= 2) {
          const int32_t pin = static_cast<uint8_t>(bytes[0]) % kPinCount;
          rig.SetPin(pin, static_cast<int8_t>(bytes[1]));
          // An index pin moved moves the other two.
          if ((pin == kSelection || pin == kIndexIn || pin == kIndexOut) &&
              (rig.Pin(kSelection) != rig.Pin(pin) || rig.Pin(kIndexIn) != rig.Pin(pin) ||
               rig.Pin(kIndexOut) != rig.Pin(pin))) {
            std::abort();
          }
        }
        break;
      case 3:
        rig.SetText(kTextIO, std::string(bytes.substr(0, bytes.find('\0'))));
        break;
      case 4:
        rig.SetListSize(bytes.empty() ? 0.0f : static_cast<float>(static_cast<int8_t>(bytes[0])) / 2.0f);
        break;
      case 5:
        rig.SetMode((bytes.empty() || (bytes[0] & 1) == 0) ? kPassive : kImmediateSave);
        break;
      default:
        rig.SetFileName(FilePath());
        break;
    }
    // What the DSP object sends is a message of its own: "O", "s", "F", "d"..., a list text, or the
    // empty text of a cleared list.
    for (const std::string& m : rig.ToGui()) {
      if (!m.empty() && std::string_view("OsFld").find(m[0]) == std::string_view::npos) std::abort();
    }
    if (rig.malformed) std::abort();
  }
  rig.Close();
  std::remove(FilePath().c_str());
  return 0;
}
