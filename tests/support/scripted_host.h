// A scripted host for tests: it serves the host requests a module makes, records every one of them, and
// lets a test set pin values, deliver events and call process routines at a clock it controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/contract.h"

namespace vk::test {

struct HostRequest {
  int32_t opcode;
  int32_t index;
  int32_t value;
  intptr_t ptr;
  float opt;
  int32_t clock;      // the host's clock when the request was made
  ModuleEvent event;  // a copy of the posted event, for HOST_POST_EVENT
};

struct PinInfo {
  PinProperties properties;
  int32_t dsp_index;  // -1 for a GUI-only pin
};

class ScriptedHost {
 public:
  ScriptedHost();
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // Creates a generation-2 DSP object through makeModule (index 0, type 1) with this host's callback,
  // or with none when `with_callback` is false.
  DspEntryRecord* Create(MakeModuleFn make_module, bool with_callback = true);
  // Asks the descriptions (opcode 6), sets rate and block size, allocates a buffer of block-size floats
  // per DSP pin (pin_count of them; by default one per DSP pin description), points the audio variables at
  // them and opens the object (opcode 0).
  void Open(float sample_rate = 44100.0f, int32_t block_size = 1024, int32_t pin_count = -1);
  // Closes and destroys the object (opcode 1); answers the dispatcher's result.
  intptr_t Close();

  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  // Description `index` as the module answers it; false past the last.
  bool Describe(int32_t index, PinProperties& properties);
  const std::vector<PinInfo>& Pins() const { return pins_; }
  // The DSP pin number of the first pin with this name; -1 when none.
  int32_t DspPin(const std::string& name) const;

  float* Buffer(int32_t dsp_pin) { return starts_[static_cast<size_t>(dsp_pin)]; }
  void Fill(int32_t dsp_pin, float value);
  // Writes a control value into the pin's module variable, by its data type.
  void SetFloat(int32_t dsp_pin, float value);
  void SetInt(int32_t dsp_pin, int32_t value);
  // Points a text pin's variable at `text`, which the caller keeps alive.
  void SetText(int32_t dsp_pin, const char* text);

  // Delivers an event through the record's event routine, at the current clock.
  void DeliverStatus(int32_t dsp_pin, int32_t status);
  void Deliver(ModuleEvent event);
  // Calls the current process routine, unless the object asked to sleep since the last event; answers
  // whether it was called. The clock advances by `frames` either way.
  bool Process(int32_t offset, int32_t frames);

  int32_t clock = 0;
  int32_t reported_pin_count = -1;      // answered to request 14; -1: one per DSP pin description
  std::optional<int32_t> buffer_clock;  // answered to request 8; none: the current clock
  // Set before Open: DSP pin p's buffer starts buffer_skews[p % size] floats past a 16-byte boundary.
  // Empty: each buffer as the allocator places it.
  std::vector<int32_t> buffer_skews;
  bool sleeping = false;
  std::vector<HostRequest> requests;

  // The requests with this opcode, in order.
  std::vector<HostRequest> RequestsOf(int32_t opcode) const;
  DspEntryRecord* record() const { return record_; }

  static intptr_t VK_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);

 private:
  intptr_t Serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

  int32_t handle_;
  DspEntryRecord* record_ = nullptr;
  std::vector<PinInfo> pins_;
  std::vector<int32_t> dsp_to_description_;
  std::vector<std::vector<float>> buffers_;
  std::vector<float*> starts_;  // each pin's block inside its storage in buffers_
  size_t block_ = 0;
};

// The folder the built module libraries of this build are in (VOLTKIT_MODULES overrides it).
std::string ModulesFolder();
// The path of a deliverable's library in that folder.
std::string ModulePath(const std::string& file_base);

}  // namespace vk::test
