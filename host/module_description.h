// What a module library says about itself: its description record and every pin description, read
// through a throwaway object (no callback) so that describing never runs the module's audio code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/module_library.h"

namespace vk::host {

struct PinDescription {
  int32_t index = 0;       // description index (GUI-only pins included)
  int32_t dsp_index = -1;  // pin number on the DSP side; -1 for a GUI-only pin
  std::string name;
  int32_t direction = DIR_IN;
  int32_t datatype = DT_FSAMPLE;
  std::optional<std::string> default_text;
  std::optional<std::string> range_text;
  int32_t flags = 0;
  void* variable = nullptr;  // the module member of this pin; only meaningful for a live object

  bool IsAudio() const { return datatype == DT_FSAMPLE; }
  bool IsOutput() const { return direction == DIR_OUT; }
};

struct ModuleDescription {
  std::string file;  // file name of the library, without folder
  std::string name;
  std::string id;
  std::string about;
  int32_t flags = 0;
  int32_t sdk_version = 0;
  int32_t generation = 2;
  bool has_gui = false;
  std::vector<PinDescription> pins;
};

// Reads the pin descriptions of a live object through its dispatcher (generation 2 opcode 6 or
// generation 1 opcode 6 — both take index and ptr), numbering DSP pins as the framework does.
std::vector<PinDescription> ReadPinDescriptions(DispatcherRoutine dispatcher, void* record, int generation);

// Describes the library's module; throws HostError naming the file when the module will not say.
ModuleDescription Describe(const ModuleLibrary& library);

// Names without prefix, as the JSON output writes them.
const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

}  // namespace vk::host
