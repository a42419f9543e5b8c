// The base of a generation-1 DSP object: one export (`main`), descriptions through the dispatcher, its
// own sample clock, and an event queue that splits each process call at the events' times.
#pragma once

#include <cstdint>

#include "framework/contract.h"
#include "framework/se_module_core.h"

namespace vk {

class SEModuleGen1_base : public SEModuleCore {
 public:
  // Queued events the object can hold at once; a further one is refused (opcode 7 answers 0).
  static constexpr int32_t kQueueCapacity = 1024;

  explicit SEModuleGen1_base(HostCallback callback);
  ~SEModuleGen1_base() override = default;

  Gen1EntryRecord* Record() { return &m_record; }

  // [audio-thread] Runs the process routine over [offset, offset + frames), delivering each queued event
  // between calls at the clock equal to its time stamp.
  virtual void SplitBlock(int32_t offset, int32_t frames);
  virtual intptr_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void Open();
  virtual void Close() {}
  virtual void SetSampleRate(float rate) { m_sample_rate = rate; }
  virtual void SetBlockSize(int32_t size) { m_block_size = size; }
  virtual float SampleRate() { return m_sample_rate; }
  virtual int32_t BlockSize() { return m_block_size; }
  virtual void HandleEvent(const ModuleEvent& event);
  virtual bool GetModuleProperties(Gen1ModuleProperties* properties);
  virtual bool GetPinProperties(int32_t index, PinProperties* properties);
  virtual void ResyncClock() { m_clock = static_cast<int32_t>(CallHost(HOST_SAMPLE_CLOCK)); }
  virtual void OnMidiData(int32_t time_stamp, int32_t message, int16_t extra);

  int32_t SampleClock() override { return m_clock; }
  // Queues a copy of `event`; refused when it is due before the clock or the queue is full.
  bool QueueEvent(const ModuleEvent& event);
  bool QueueEmpty() const { return m_queue_head == nullptr; }

 protected:
  // Set by the module's constructor; called with (object, offset, frames) by SplitBlock.
  ProcessHandle m_process{};

 private:
  struct QueuedEvent {
    ModuleEvent event;
    QueuedEvent* next;
  };

  void RunProcess(int64_t offset, int32_t frames);

  Gen1EntryRecord m_record{};
  int32_t m_clock = 0;
  QueuedEvent* m_queue_head = nullptr;
  QueuedEvent* m_free_list = nullptr;
  QueuedEvent m_pool[kQueueCapacity];
};

}  // namespace vk

// Defines the generation-1 export `main` for module class M. C++ cannot declare a function named main
// with this shape, so the entry is `vk_gen1_main` and the link step exports it as `main` (the .def file on
// Windows, the symbol alias below on Linux).
#if defined(_WIN32)
#define VK_GEN1_MAIN_ALIAS
#else
#define VK_GEN1_MAIN_ALIAS asm(".globl main\n.type main, @function\n.set main, vk_gen1_main");
#endif

#define VK_EXPORT_GEN1_MODULE(M)                                                                             \
  extern "C" __attribute__((visibility("default"))) void* VK_CDECL vk_gen1_main(vk::HostCallback callback) { \
    try {                                                                                                    \
      auto* module = new (std::nothrow) M(callback);                                                         \
      return module != nullptr ? module->Record() : nullptr;                                                 \
    } catch (...) {                                                                                          \
      return nullptr;                                                                                        \
    }                                                                                                        \
  }                                                                                                          \
  VK_GEN1_MAIN_ALIAS
