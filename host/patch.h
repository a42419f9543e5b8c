// A patch file as written: the modules to place, their pin values, connections, generated sources,
// timed value changes and the pins to record. Names are resolved against the modules later (Engine).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk::host {

using Json = nlohmann::ordered_json;

// How a placement's GUI object is opened: fresh, or restored with the GUI pin values a saved patch holds.
struct PatchGui {
  bool restored = false;
  std::vector<std::pair<std::string, Json>> pins;  // GUI pin name -> saved value
  int32_t width = 100;                             // the panel's size until a paint event gives another
  int32_t height = 100;
  // The answer the host gives when the object asks for its warning dialog's answer (GUI request 64):
  // kDialogOk, kDialogCancel, or 0 when the patch gives none (the object then asks on its own).
  int32_t dialog = 0;
};

struct PatchModule {
  std::string id;                                  // the placement's name in this patch
  std::string module;                              // deliverable name or library path
  std::vector<std::pair<std::string, Json>> pins;  // pin name -> value, in file order
  std::optional<PatchGui> gui;
};

// The generated signals, and their names in a patch (in the order of Signal).
enum class Signal { kSine, kSaw, kSquare, kNoise, kImpulse, kDc, kRamp, kWav };
inline constexpr std::array<const char*, 8> kSignalNames{"sine",    "saw", "square", "noise",
                                                         "impulse", "dc",  "ramp",   "wav"};

struct PatchSource {
  std::string to;  // "id:Pin"
  Signal signal = Signal::kDc;
  double hz = 1.0;
  double level = 0.1;  // samples (0.1 is 1 V)
  double phase = 0.0;  // cycles, 0 to 1
  uint32_t seed = 1;
  int64_t frame = 0;  // impulse
  double start = 0.0;
  double end = 0.0;
  std::filesystem::path file;  // wav, resolved against the patch folder
  int32_t channel = 0;         // wav, counted from 0
  std::string where;           // "sources[2]", for messages
};

// What an event does: DSP values and MIDI reach the DSP objects at their frame; the rest is done on the
// GUI side, between blocks.
enum class EventKind { kSet, kMidi, kGuiSet, kMouseDown, kMouseMove, kMouseUp, kPaint, kPinRequest };

struct PatchEvent {
  int64_t frame = 0;
  EventKind kind = EventKind::kSet;
  std::vector<std::pair<std::string, Json>> set;  // kSet, kGuiSet: "id:Pin" -> value
  std::string to;                                 // kMidi: "id:MIDI"; mouse, paint, pin request: "id"
  std::string pin;                                // kPinRequest: the GUI pin asked for
  int32_t midi = 0;                               // kMidi: status | data1 << 8 | data2 << 16
  int32_t x = 0;                                  // mouse: the point
  int32_t y = 0;
  int32_t keys = 0;        // mouse: kKeyShift | kKeyControl
  bool has_panel = false;  // paint (always) and mouse (when given): the panel's size
  int32_t width = 0;
  int32_t height = 0;
  std::string where;

  bool OnGuiSide() const { return kind != EventKind::kSet && kind != EventKind::kMidi; }
};

struct Patch {
  std::filesystem::path file;    // the patch file as given
  std::filesystem::path folder;  // where relative paths resolve
  double sample_rate = 44100.0;
  int32_t block_size = 1024;
  std::optional<int64_t> frames;
  std::vector<PatchModule> modules;
  std::vector<std::pair<std::string, std::string>> connections;  // from "id:Out" to "id:In"
  std::vector<PatchSource> sources;
  std::vector<PatchEvent> events;
  std::vector<std::pair<std::string, std::vector<std::string>>> record;      // WAV file -> audio pins
  std::vector<std::pair<std::string, std::vector<std::string>>> gui_record;  // ".jsonl" file -> GUI pins
  // "prepare": the script that copies this patch, without this field, into a folder of its own with the
  // files it edits. A patch that has one is not run where it lies (RefuseUnprepared).
  std::string prepare;
};

// Reads and checks the shape of a patch file; throws HostError naming the file (and the line and column
// for bad JSON, the field for a bad value).
Patch LoadPatch(const std::filesystem::path& file);
// The same from text already read; `file` only names it in messages and gives the folder.
Patch ParsePatch(const std::string& text, const std::filesystem::path& file);

// Throws, naming the script, for a patch with a "prepare" field: it would write into its own folder, the
// repository's. `name` names the patch.
void RefuseUnprepared(const Patch& patch, const std::string& name);

// The GUI side of a patch file (patch_gui.cpp), each throwing HostError "<file>: <where>: <what>":
// a placement's "gui" field, and an event that is not a "set".
PatchGui ReadPatchGui(const std::string& file, const Json& json, const std::string& where);
PatchEvent ReadOtherEvent(const std::string& file, const Json& json, const std::string& where);
// Whether a record entry writes GUI pin values (a ".jsonl" file) rather than a WAV file.
bool IsGuiRecord(const std::string& file);

}  // namespace vk::host
