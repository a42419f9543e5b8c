// A MIDI message as one 32-bit word (bits 0-7 the status byte, 8-15 data byte 1, 16-23 data byte 2):
// which messages the MIDI to float converter lets through, and the five values it shows for one.
#pragma once

#include <cstdint>

namespace vk::converters {

enum StripMode : int32_t { kStripNone = 0, kStripTiming = 1, kStripSystem = 2 };

// Whether `message` passes the strip mode and the channel filter (0: every channel, else 1 to 16).
// System messages (0xF0 to 0xFF) have no channel and pass every channel filter; the timing messages
// among them are 0xF1, 0xF8, 0xF9 and 0xFE.
constexpr bool Accepts(int32_t message, int32_t strip_mode, int32_t channel_filter) {
  const int32_t kind = message & 0xF0;
  const int32_t low = message & 0x0F;
  if (kind == 0xF0) {
    const bool timing = low == 0x1 || low == 0x8 || low == 0x9 || low == 0xE;
    if (strip_mode == kStripTiming && timing) return false;
    return strip_mode != kStripSystem;
  }
  return channel_filter == 0 || channel_filter == low + 1;
}

struct MidiFields {
  float combined = 0.0f;  // the word read as unsigned: 0x00d2d1sc
  float status = 0.0f;    // the status nibble times 16: 144 for a note-on
  float channel = 0.0f;   // 1 to 16; for a system message its low nibble
  float data1 = 0.0f;
  float data2 = 0.0f;
};

// The five values of `message`; all 0 for the word 0 (nothing to show).
constexpr MidiFields Decode(int32_t message) {
  if (message == 0) return {};
  const auto word = static_cast<uint32_t>(message);
  MidiFields f;
  f.status = static_cast<float>(word & 0xF0u);
  const auto low = static_cast<float>(word & 0x0Fu);
  f.channel = f.status != 240.0f ? low + 1.0f : low;
  f.data1 = static_cast<float>((word >> 8) & 0xFFu);
  f.data2 = static_cast<float>((word >> 16) & 0xFFu);
  f.combined = static_cast<float>(word);
  return f;
}

}  // namespace vk::converters
