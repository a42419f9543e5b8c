// The base of every generation-2 DSP object: its entry record, the dispatcher, pin creation, the current
// process routine, event delivery and the wrappers round the host callback.
#pragma once

#include <cstdint>

#include "framework/contract.h"
#include "framework/se_module_core.h"
#include "framework/se_pin.h"

namespace vk {

// The contract version a module declares, and what differs with it.
struct ContractProfile {
  int32_t sdk_version;
  uint32_t dsp_magic;
  int32_t handle_words;    // zero words after the routine address in the process handle
  bool answers_opcode_13;  // the process handle record
  bool notifies_index;     // opcode 8 calls OnNotifyIndex
  bool gui_message_value;  // opcode 12 passes value on to OnGuiMessage
};

inline constexpr ContractProfile kContract2230{SDK_2230, kDspMagic, 3, true, true, true};
inline constexpr ContractProfile kContract2120{SDK_2120, kDspMagic, 3, false, false, true};
inline constexpr ContractProfile kContract2080{SDK_2080, kDspMagic2080, 2, false, false, false};

class SEModule_base : public SEModuleCore {
 public:
  SEModule_base(HostCallback callback, int32_t host_handle, const ContractProfile& profile = kContract2230);
  ~SEModule_base() override = default;

  // The record makeModule answers; valid until DSP opcode 1.
  DspEntryRecord* Record() { return &m_record; }
  const ContractProfile& Profile() const { return m_profile; }

  // [audio-thread] Turns an event into a call of the module's operations.
  virtual void HandleEvent(ModuleEvent* event);
  // [audio-thread] Answers the DSP dispatcher opcodes.
  virtual intptr_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // [constructed] Creates the pins; modules install their routine first and set up after it.
  virtual void Open();
  virtual void Close();
  virtual void SetSampleRate(float rate) { m_sample_rate = rate; }
  virtual void SetBlockSize(int32_t size) { m_block_size = size; }
  virtual float SampleRate() { return m_sample_rate; }
  virtual int32_t BlockSize() { return m_block_size; }
  // Describes pin `index` into a record the caller cleared; false past the last pin.
  virtual bool GetPinProperties(int32_t index, PinProperties* properties);
  virtual void OnNotify() {}
  virtual void OnNotifyIndex(int32_t) {}
  virtual void OnMidiData(int32_t time_stamp, int32_t message, int16_t extra);
  // A data block of `size` bytes from this module's GUI object, through the host.
  virtual void OnGuiMessage(int32_t value, int32_t size, const void* data);

  int32_t SampleClock() override { return static_cast<int32_t>(CallHost(HOST_SAMPLE_CLOCK)); }
  // Installs a process routine; tells the host (request 22) only when it differs from the current one.
  void SetProcessRoutine(const ProcessHandle& handle);
  const ProcessHandle& CurrentProcess() const { return m_process; }
  // Asks the host for no process calls until its next event for this object.
  void Sleep() { CallHost(HOST_SLEEP); }
  // Posts an event to the host (request 19); answers the host's result.
  intptr_t AddEvent(int32_t time_stamp, int32_t type, int32_t int_value, int32_t int_value2, void* pointer);
  // Posts an EV_CALL event that runs `routine` on this object at time_stamp.
  intptr_t CallAt(int32_t time_stamp, CallRoutine routine);

 private:
  bool SameAsCurrent(const ProcessHandle& handle) const;

  ContractProfile m_profile;
  DspEntryRecord m_record{};
  ProcessHandle m_process{};
};

}  // namespace vk
