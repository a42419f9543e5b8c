#include "framework/se_module_gen1.h"

#include <cassert>
#include <cstdint>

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
  for (int32_t i = kQueueCapacity - 1; i >= 0; --i) {
    m_pool[i].next = m_free_list;
    m_free_list = &m_pool[i];
  }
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
      if (ptr == nullptr) return 0;
      return QueueEvent(*static_cast<const ModuleEvent*>(ptr)) ? 1 : 0;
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
  for (int32_t i = 0; i < count; ++i) {
    // Pins past the descriptions repeat the last one: its number, data type and variable.
    const int32_t description = i < d ? i : d - 1;
    properties = PinProperties{};
    GetPinProperties(description, &properties);
    m_pins[i].InitWithoutStorage(this, description, properties.datatype, properties.variable);
  }
}

bool SEModuleGen1_base::GetModuleProperties(Gen1ModuleProperties*) { return false; }

bool SEModuleGen1_base::GetPinProperties(int32_t, PinProperties*) { return false; }

void SEModuleGen1_base::OnMidiData(int32_t, int32_t, int16_t) {}

bool SEModuleGen1_base::QueueEvent(const ModuleEvent& event) {
  if (event.time_stamp < m_clock || m_free_list == nullptr) return false;
  QueuedEvent* node = m_free_list;
  m_free_list = node->next;
  node->event = event;
  node->event.next = nullptr;
  // After every queued event not later than this one: equal times keep their arrival order.
  QueuedEvent** link = &m_queue_head;
  while (*link != nullptr && (*link)->event.time_stamp <= event.time_stamp) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return true;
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
    const ModuleEvent event = node->event;
    node->next = m_free_list;
    m_free_list = node;
    HandleEvent(event);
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
      // The record belongs to whoever posted it; it is not freed here, since memory of another module
      // or of the host cannot be released with this library's allocator.
      const auto* call = static_cast<const Gen1CallRecord*>(event.pointer);
      if (call != nullptr && call->routine != nullptr) call->routine(call->object);
      break;
    }
    default:
      break;
  }
}

}  // namespace vk
