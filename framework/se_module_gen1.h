// The base of a generation-1 DSP object: one export (`main`), descriptions through the dispatcher, its
// own sample clock, and an event queue that splits each process call at the events' times.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/contract.h"
#include "framework/se_module_core.h"

namespace vk {

// The nodes of a generation-1 event queue. Taking and giving back a node allocates nothing while the
// pool has free nodes; a pool that runs out grows by a chunk as large as all its nodes so far, so a burst
// of N events costs at most log2(N) allocations over the object's life, and none once the pool has held
// such a burst. A chunk's nodes are touched only when first taken.
class Gen1EventPool {
 public:
  struct Node {
    ModuleEvent event;
    Gen1CallRecord call;  // the record of a call event the object queued for itself
    Node* next;
  };

  Gen1EventPool() = default;
  Gen1EventPool(const Gen1EventPool&) = delete;
  Gen1EventPool& operator=(const Gen1EventPool&) = delete;

  // Makes the pool hold at least `nodes` nodes; false when the memory for them cannot be had.
  bool Reserve(int64_t nodes);
  // A free node; null only when the pool had to grow and the allocation failed.
  Node* Take();
  void Give(Node* node);
  // Nodes the pool holds, taken or free.
  int64_t Capacity() const { return capacity_; }

 private:
  static constexpr int32_t kMaxChunks = 48;  // more doublings than any address space holds
  static constexpr int64_t kFirstChunk = 64;

  bool Grow(int64_t nodes);

  std::unique_ptr<Node[]> chunks_[kMaxChunks];
  int32_t chunk_count_ = 0;
  Node* free_ = nullptr;
  Node* fresh_ = nullptr;  // [fresh_, fresh_end_): the newest chunk's nodes never taken yet
  Node* fresh_end_ = nullptr;
  int64_t capacity_ = 0;
};

class SEModuleGen1_base : public SEModuleCore {
 public:
  // Open sizes the queue for one event per pin per sample of a block, up to this many events; a burst
  // beyond what the queue holds grows it rather than losing events.
  static constexpr int64_t kQueueReserveLimit = 65536;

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
  // Queues a copy of `event` after every queued event not later than it. Refused (false) when it is due
  // before the clock, or in the one case the queue must grow and the memory cannot be had.
  bool QueueEvent(const ModuleEvent& event);
  // Queues a call event that runs `routine` on this object at time_stamp. Its call record is the
  // object's own and is freed once the routine has run.
  bool CallAt(int32_t time_stamp, CallRoutine routine);
  bool QueueEmpty() const { return m_queue_head == nullptr; }
  // Events the queue holds before it has to grow.
  int64_t QueueCapacity() const { return m_pool.Capacity(); }

 protected:
  // Set by the module's constructor; called with (object, offset, frames) by SplitBlock.
  ProcessHandle m_process{};

 private:
  using QueuedEvent = Gen1EventPool::Node;

  void Enqueue(QueuedEvent* node);
  void RunProcess(int64_t offset, int32_t frames);

  Gen1EntryRecord m_record{};
  int32_t m_clock = 0;
  QueuedEvent* m_queue_head = nullptr;
  QueuedEvent* m_queue_tail = nullptr;
  Gen1EventPool m_pool;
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
