// What the DSP bases of both contract generations share: the host callback, rates and the pin array.
#pragma once

#include <cstdint>

#include "framework/contract.h"
#include "framework/se_pin.h"

namespace vk {

class SEModuleCore {
 public:
  SEModuleCore(HostCallback callback, void* host_record) : m_callback(callback), m_host_record(host_record) {}
  virtual ~SEModuleCore();
  SEModuleCore(const SEModuleCore&) = delete;
  SEModuleCore& operator=(const SEModuleCore&) = delete;

  // Reacts to a pin's new status or value; pin is one of this object's. [audio-thread & open]
  virtual void OnPlugStateChange(SEPin* pin);
  // The sample clock at the host's current position.
  virtual int32_t SampleClock() = 0;

  // Calls the host with this object's entry record; 0 when there is no callback.
  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  // The most pins an object makes, whatever count the host reports (request 14).
  static constexpr int32_t kMaxPins = 4096;

  // Pin `index` of this object. Past PinCount() (a host that reported fewer pins than described) it is
  // an unbound pin: it reads static and zero and tells the host nothing.
  SEPin& GetPin(int32_t index) { return index >= 0 && index < m_pin_count ? m_pins[index] : m_unbound; }
  // The pins Open bound to a description; pins the host reported beyond them are never handed out.
  int32_t PinCount() const { return m_pin_count; }

  // Whether a process call for [offset, offset + frames) stays inside the pins' buffers (any block size
  // the host set, negative ones included, without overflow).
  bool FramesInBlock(int32_t offset, int32_t frames) const {
    return frames > 0 && offset >= 0 && offset <= m_block_size && frames <= m_block_size - offset;
  }

 protected:
  // Allocates n pins (none when n < 1 or the allocation fails); answers the count made.
  int32_t AllocatePins(int32_t n);

  HostCallback m_callback;
  void* m_host_record;
  float m_sample_rate = 44100.0f;
  int32_t m_block_size = 1024;
  SEPin* m_pins = nullptr;
  int32_t m_pin_count = 0;
  SEPin m_unbound;
};

}  // namespace vk
