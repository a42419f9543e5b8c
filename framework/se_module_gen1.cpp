#include "framework/se_module_gen1.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>

#include "framework/dispatch.h"

namespace vk {
namespace {

SEModuleGen1_base* FromRecord(void* record) {
  auto* r = static_cast<Gen1EntryRecord*>(record);
  assert(r != nullptr && r->magic == kDspMagic && "not a generation-1 entry record");
  return static_cast<SEModuleGen1_base*>(static_cast<SEModuleCore*>(r->object));
}

intptr_t VK_CDECL Gen1Dispatcher(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  return DispatchOrDestroy(FromRecord(record), opcode, index, value, ptr, opt);
}

void VK_CDECL Gen1Process(void* record, int32_t offset, int32_t frames) noexcept {
  try {
    FromRecord(record)->SplitBlock(offset, frames);
  } catch (...) {
    // A module's reaction to an event failed; nothing is answered to the host.
  }
}

// The clock is a 32-bit count that wraps after 2^32 samples (about 27 hours at 44.1 kHz).
int32_t WrapClock(int64_t clock) { return static_cast<int32_t>(static_cast<uint32_t>(clock)); }

}  // namespace

SEModuleGen1_base::SEModuleGen1_base(HostCallback callback) : SEModuleCore(callback, &m_record) {
  m_record.magic = kDspMagic;
  m_record.dispatcher = &Gen1Dispatcher;
  m_record.object = static_cast<SEModuleCore*>(this);
  m_record.version = kRecordVersion;
  m_record.process = &Gen1Process;
}

intptr_t SEModuleGen1_base::Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case G1_OPEN:
      Open();
      return 0;
    case G1_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case G1_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case G1_GET_PIN_PROPERTIES:
      if (ptr == nullptr) return 0;
      return GetPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case G1_QUEUE_EVENT:
      // Answers 0 whether queued or refused, as hosts of this generation expect; only an event due
      // before the clock is refused (short of memory running out), and that is the host's own misuse.
      if (ptr != nullptr) QueueEvent(*static_cast<const ModuleEvent*>(ptr));
      return 0;
    case G1_RESYNC_CLOCK:
      ResyncClock();
      return 0;
    case G1_GET_MODULE_PROPERTIES:
      if (ptr == nullptr) return 0;
      return GetModuleProperties(static_cast<Gen1ModuleProperties*>(ptr)) ? 1 : 0;
    case G1_QUEUE_EMPTY:
      return QueueEmpty() ? 1 : 0;
    default:  // the two queries (4, 5) and everything unlisted
      return 0;
  }
}

void SEModuleGen1_base::Open() {
  m_clock = static_cast<int32_t>(CallHost(HOST_SAMPLE_CLOCK));
  int32_t d = 0;
  PinProperties properties{};
  while (GetPinProperties(d, &properties)) {
    ++d;
    properties = PinProperties{};
  }
  int32_t n = static_cast<int32_t>(CallHost(HOST_PIN_COUNT));
  if (n < d) n = d;
  const int32_t count = AllocatePins(n);
  // One event per pin per sample of a block fits without growing, up to the reserve limit.
  const int64_t per_block = m_block_size > 0 ? m_block_size : 1;
  m_pool.Reserve(std::min(int64_t{count > 0 ? count : 1} * per_block, kQueueReserveLimit));
  for (int32_t i = 0; i < count; ++i) {
    // Pins past the descriptions repeat the last one's number and data type, but not its variable: an
    // event for one of them must not overwrite the last pin's value.
    const int32_t description = i < d ? i : d - 1;
    properties = PinProperties{};
    GetPinProperties(description, &properties);
    m_pins[i].InitWithoutStorage(this, description, properties.datatype,
                                 i < d ? properties.variable : nullptr);
  }
}

bool SEModuleGen1_base::GetModuleProperties(Gen1ModuleProperties*) { return false; }

bool SEModuleGen1_base::GetPinProperties(int32_t, PinProperties*) { return false; }

void SEModuleGen1_base::OnMidiData(int32_t, int32_t, int16_t) {}

bool SEModuleGen1_base::QueueEvent(const ModuleEvent& event) {
  if (event.time_stamp < m_clock) return false;
  QueuedEvent* node = m_pool.Take();
  if (node == nullptr) return false;
  node->event = event;
  node->event.next = nullptr;
  Enqueue(node);
  return true;
}

bool SEModuleGen1_base::CallAt(int32_t time_stamp, CallRoutine routine) {
  if (time_stamp < m_clock || routine == nullptr) return false;
  QueuedEvent* node = m_pool.Take();
  if (node == nullptr) return false;
  node->call = Gen1CallRecord{static_cast<SEModuleCore*>(this), routine};
  node->event = ModuleEvent{time_stamp, EV_GEN1_CALL, 0, 0, &node->call, nullptr};
  Enqueue(node);
  return true;
}

void SEModuleGen1_base::Enqueue(QueuedEvent* node) {
  const int32_t time = node->event.time_stamp;
  node->next = nullptr;
  if (m_queue_tail == nullptr) {
    m_queue_head = m_queue_tail = node;
  } else if (m_queue_tail->event.time_stamp <= time) {  // the usual case: events arrive in time order
    m_queue_tail->next = node;
    m_queue_tail = node;
  } else {
    // After every queued event not later than this one: equal times keep their arrival order. The tail
    // is later than this one, so the node never becomes the tail here.
    QueuedEvent** link = &m_queue_head;
    while ((*link)->event.time_stamp <= time) link = &(*link)->next;
    node->next = *link;
    *link = node;
  }
}

void SEModuleGen1_base::RunProcess(int64_t offset, int32_t frames) {
  // An offset past the 32-bit range lies outside every block: nothing to render.
  if (m_process.routine == nullptr || offset > INT32_MAX) return;
  m_process.routine(static_cast<SEModuleCore*>(this), static_cast<int32_t>(offset), frames);
}

void SEModuleGen1_base::SplitBlock(int32_t buffer_offset, int32_t frames) {
  if (frames < 1) return;
  int64_t offset = buffer_offset;
  // Clock arithmetic in 64 bits: the sums below may pass the 32-bit range before they wrap.
  const int64_t start = m_clock;
  int64_t current = start;
  int32_t left = frames;
  while (m_queue_head != nullptr) {
    const int64_t due = m_queue_head->event.time_stamp;
    const int64_t run = due < start + frames ? due - current : left;
    if (run > 0) {  // then run <= left
      RunProcess(offset, static_cast<int32_t>(run));
      current += run;
      m_clock = WrapClock(current);
      if (run == left) return;  // the head is due after this call and stays queued
      offset += run;
      left -= static_cast<int32_t>(run);
    }
    QueuedEvent* node = m_queue_head;
    m_queue_head = node->next;
    if (m_queue_head == nullptr) m_queue_tail = nullptr;
    // The node, and with it a call record of the object's own, goes back to the pool once the event
    // has been handled, even when the module's reaction throws.
    struct GiveBack {
      Gen1EventPool& pool;
      QueuedEvent* node;
      ~GiveBack() { pool.Give(node); }
    } give_back{m_pool, node};
    HandleEvent(node->event);
  }
  RunProcess(offset, left);
  m_clock = WrapClock(start + frames);
}

void SEModuleGen1_base::HandleEvent(const ModuleEvent& event) {
  switch (event.type) {
    case EV_PIN_STATUS: {
      const auto pin = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(event.pointer));
      if (pin >= 0 && pin < m_pin_count) m_pins[pin].SetValue(event.intValue, event.intValue2);
      break;
    }
    case EV_MIDI:
      OnMidiData(event.time_stamp, event.intValue, static_cast<int16_t>(event.intValue2 & 0xffff));
      break;
    case EV_GEN1_CALL: {
      // A record CallAt made lives in the event's queue node and is freed with it after this call. One
      // that another party queued through opcode 7 stays with that party: memory of the host cannot be
      // released with this library's allocator.
      const auto* call = static_cast<const Gen1CallRecord*>(event.pointer);
      if (call != nullptr && call->routine != nullptr) call->routine(call->object);
      break;
    }
    default:
      break;
  }
}

bool Gen1EventPool::Reserve(int64_t nodes) { return nodes <= capacity_ || Grow(nodes - capacity_); }

Gen1EventPool::Node* Gen1EventPool::Take() {
  if (free_ == nullptr && fresh_ == fresh_end_ && !Grow(capacity_ > kFirstChunk ? capacity_ : kFirstChunk)) {
    return nullptr;
  }
  if (free_ != nullptr) {
    Node* node = free_;
    free_ = node->next;
    return node;
  }
  return fresh_++;
}

void Gen1EventPool::Give(Node* node) {
  node->next = free_;
  free_ = node;
}

bool Gen1EventPool::Grow(int64_t nodes) {
  if (chunk_count_ == kMaxChunks || nodes < 1 || static_cast<uint64_t>(nodes) > SIZE_MAX / sizeof(Node)) {
    return false;
  }
  Node* chunk = new (std::nothrow) Node[static_cast<size_t>(nodes)];
  if (chunk == nullptr) return false;
  chunks_[chunk_count_++].reset(chunk);
  // The older chunk's untouched nodes join the free list, so every node stays reachable.
  while (fresh_ != fresh_end_) Give(fresh_++);
  fresh_ = chunk;
  fresh_end_ = chunk + nodes;
  capacity_ += nodes;
  return true;
}

}  // namespace vk
