/*
 * Implements the DSP object's side of the host contract. The constructor fills the entry record,
 * through which the host reaches DspDispatcher for opcodes, DspEvent for events and the current
 * process routine. Open matches the host's pins to the module's descriptions, and HandleEvent
 * later relies on the pin count it leaves. SetProcessRoutine keeps the stored handle and the
 * record in step, while the contract profile decides which opcodes and handle words count.
 */
#include "framework/se_module_base.h"

#include <cassert>
#include <cstring>

#include "framework/dispatch.h"

namespace vk {
namespace {

// Gives the record a callable routine until the module installs its own.
void VK_CDECL DoNothing(void*, int32_t, int32_t) {}

SEModule_base* FromRecord(void* record) {
  auto* r = static_cast<DspEntryRecord*>(record);
  assert(r != nullptr && (r->magic == kDspMagic || r->magic == kDspMagic2080) && "not a DSP entry record");
  // The void pointer was stored as an SEModuleCore*, so it must be cast back to exactly that type
  // before the downcast.
  return static_cast<SEModule_base*>(static_cast<SEModuleCore*>(r->object));
}

intptr_t VK_CDECL DspDispatcher(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  return DispatchOrDestroy(FromRecord(record), opcode, index, value, ptr, opt);
}

void VK_CDECL DspEvent(void* object, ModuleEvent* event) noexcept {
  if (event == nullptr) return;
  // Without this catch, an exception from a handler would end the program at the noexcept
  // boundary.
  try {
    static_cast<SEModule_base*>(static_cast<SEModuleCore*>(object))->HandleEvent(event);
  } catch (...) {
    // A module's reaction failed; the host gets nothing back from an event either way.
  }
}

// One per library: the answer to opcode 13, rewritten by whichever instance asks.
ProcessHandleInfo g_process_handle_info{};

}  // namespace

SEModule_base::SEModule_base(HostCallback callback, int32_t host_handle, const ContractProfile& profile)
    : SEModuleCore(callback, &m_record), m_profile(profile) {
  m_process.routine = &DoNothing;
  m_record.magic = profile.dsp_magic;
  m_record.version = kRecordVersion;
  m_record.hostHandle = host_handle;
  m_record.object = static_cast<SEModuleCore*>(this);
  m_record.dispatcher = &DspDispatcher;
  m_record.process = m_process.routine;
  m_record.event = &DspEvent;
}

intptr_t SEModule_base::Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case DSP_OPEN:
      Open();
      return 0;
    case DSP_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case DSP_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case DSP_GET_PIN_PROPERTIES:
      if (ptr == nullptr) return 0;
      return GetPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case DSP_NOTIFY:
      OnNotify();
      if (m_profile.notifies_index && index > 0) OnNotifyIndex(index);
      return 0;
    case DSP_GUI_MESSAGE:
      OnGuiMessage(m_profile.gui_message_value ? value : 0, index, ptr);
      return 0;
    case DSP_PROCESS_HANDLE:
      if (!m_profile.answers_opcode_13) return 0;
      // Points at the live m_process, so a later SetProcessRoutine shows through an answer already
      // given, until another instance rewrites the shared record.
      g_process_handle_info = {1, static_cast<int32_t>(sizeof(ProcessHandle)), &m_process, 0};
      return reinterpret_cast<intptr_t>(&g_process_handle_info);
    default:
      return 0;
  }
}

// Walks two counters: d over descriptions, c over the host's pins. GUI-only descriptions advance d
// alone, so if description 1 of 0 to 2 is GUI-only, pins 0 and 1 come from descriptions 0 and 2.
void SEModule_base::Open() {
  const int32_t n = m_callback != nullptr ? static_cast<int32_t>(CallHost(HOST_PIN_COUNT)) : 0;
  const int32_t count = AllocatePins(n);

  PinProperties properties{};
  int32_t d = 0;
  int32_t c = 0;
  auto on_dsp_side = [](const PinProperties& p) {
    return (p.flags & PF_GUI) == 0 || (p.flags & PF_GUI_AND_DSP) != 0;
  };
  while (c < count && GetPinProperties(d, &properties)) {
    if (on_dsp_side(properties)) {
      m_pins[c].Init(this, c, properties.datatype, properties.variable);
      ++c;
    }
    ++d;
    // GetPinProperties expects a cleared record; leftovers from the previous pin could otherwise
    // pass for this one's values.
    properties = PinProperties{};
  }
  if (c > 0 && c < count) {
    // The last description read may stand for every further pin the host made.
    properties = PinProperties{};
    // Reads the last description again because the loop cleared it. With 5 host pins and 3 DSP
    // descriptions, pins 3 and 4 take the data type of description 2 but no variable, so they do
    // not share its member.
    if (GetPinProperties(d - 1, &properties) && on_dsp_side(properties) &&
        (properties.flags & PF_AUTO_DUPLICATE) != 0) {
      for (; c < count; ++c) m_pins[c].Init(this, c, properties.datatype, nullptr);
    }
  }
  // Further pins the host reported stand for no description: they stay unbound, out of every lookup.
  m_pin_count = c;
}

void SEModule_base::Close() {}

bool SEModule_base::GetPinProperties(int32_t, PinProperties*) { return false; }

void SEModule_base::OnMidiData(int32_t, int32_t, int16_t) {}

void SEModule_base::OnGuiMessage(int32_t, int32_t, const void*) {}

void SEModule_base::HandleEvent(ModuleEvent* event) {
  switch (event->type) {
    case EV_PIN_STATUS: {
      // For this event the pointer field holds a pin number, not an address. Numbers outside the
      // pins Open initialized are dropped.
      const auto pin = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(event->pointer));
      if (pin >= 0 && pin < m_pin_count) m_pins[pin].SetStatus(event->intValue);
      break;
    }
    case EV_MIDI:
      OnMidiData(event->time_stamp, event->intValue, static_cast<int16_t>(event->intValue2 & 0xffff));
      break;
    case EV_CALL:
      if (event->pointer != nullptr) {
        // Passes the SEModuleCore pointer because CallThunk casts its void pointer back from that
        // type.
        reinterpret_cast<CallRoutine>(event->pointer)(static_cast<SEModuleCore*>(this));
      }
      break;
    default:
      break;
  }
}

bool SEModule_base::SameAsCurrent(const ProcessHandle& handle) const {
  if (handle.routine != m_process.routine) return false;
  if (handle.routine == nullptr) return true;
  // Compares only the words the contract uses: with handle_words 2, a change in the third word
  // alone does not count. Two null routines are equal whatever their words.
  return std::memcmp(handle.words, m_process.words, sizeof(int32_t) * m_profile.handle_words) == 0;
}

void SEModule_base::SetProcessRoutine(const ProcessHandle& handle) {
  if (SameAsCurrent(handle)) return;
  // Both copies change before the host is told, so a host reading the record during the request
  // finds the new routine.
  m_process = handle;
  m_record.process = handle.routine;
  CallHost(HOST_PROCESS_CHANGED);
}

intptr_t SEModule_base::AddEvent(int32_t time_stamp, int32_t type, int32_t int_value, int32_t int_value2,
                                 void* pointer) {
  // The event lives on this stack frame, so its address is valid only until CallHost returns.
  ModuleEvent event{time_stamp, type, int_value, int_value2, pointer, nullptr};
  return CallHost(HOST_POST_EVENT, 0, 0, &event);
}

intptr_t SEModule_base::CallAt(int32_t time_stamp, CallRoutine routine) {
  // The routine travels in the event's pointer field, and HandleEvent casts it back to
  // CallRoutine.
  return AddEvent(time_stamp, EV_CALL, 0, 0, reinterpret_cast<void*>(routine));
}

}  // namespace vk
