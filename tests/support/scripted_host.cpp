/*
 * Drives one DSP object from the host's side: it creates the object, lays out its pin buffers,
 * delivers events and calls its process routine on a clock that moves only as the test runs it.
 * The module's requests return through a static callback that finds the host by handle, records
 * them and answers from the host's state. Create comes first, then Open, which builds the pin
 * tables that the setters and Process's buffers depend on. A sleep request only sets a flag, which
 * Process obeys until the next event clears it.
 */
#include "tests/support/scripted_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/module_library.h"

namespace vk::test {
namespace {

// A handle is an index into this list, so a destroyed host leaves a null slot and later handles
// keep their meaning.
std::vector<ScriptedHost*>& Hosts() {
  static std::vector<ScriptedHost*> hosts;
  return hosts;
}

}  // namespace

ScriptedHost::ScriptedHost() : handle_(static_cast<int32_t>(Hosts().size())) { Hosts().push_back(this); }

ScriptedHost::~ScriptedHost() {
  // Closing comes before the slot is emptied, so requests the module makes while closing are still
  // served.
  if (record_ != nullptr) Close();
  Hosts()[static_cast<size_t>(handle_)] = nullptr;
}

intptr_t VK_CDECL ScriptedHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt) {
  const auto* dsp = static_cast<const DspEntryRecord*>(record);
  const int32_t handle = dsp->hostHandle;
  if (handle < 0 || static_cast<size_t>(handle) >= Hosts().size() || Hosts()[handle] == nullptr) return 0;
  return Hosts()[static_cast<size_t>(handle)]->Serve(opcode, index, value, ptr, opt);
}

intptr_t ScriptedHost::Serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  HostRequest request{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, clock, {}};
  // The event is copied because the module's own may not outlive the call. It is only recorded;
  // the host does not deliver it.
  if (opcode == HOST_POST_EVENT && ptr != nullptr) request.event = *static_cast<ModuleEvent*>(ptr);
  requests.push_back(request);
  switch (opcode) {
    case HOST_SAMPLE_CLOCK:
      return clock;
    case HOST_PIN_COUNT:
      // Without an override this is the number of DSP pins found by Open, and so 0 before it.
      return reported_pin_count >= 0 ? reported_pin_count : static_cast<intptr_t>(dsp_to_description_.size());
    case HOST_PIN_BUFFER:
      if (index >= 0 && static_cast<size_t>(index) < buffers_.size()) {
        return reinterpret_cast<intptr_t>(starts_[static_cast<size_t>(index)]);
      }
      return 0;
    case HOST_BUFFER_CLOCK:
      return buffer_clock.value_or(clock);
    case HOST_SLEEP:
      sleeping = true;
      return 0;
    default:
      return 0;
  }
}

DspEntryRecord* ScriptedHost::Create(MakeModuleFn make_module, bool with_callback) {
  record_ =
      static_cast<DspEntryRecord*>(make_module(0, OBJ_DSP, with_callback ? &Callback : nullptr, handle_));
  return record_;
}

intptr_t ScriptedHost::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return record_->dispatcher(record_, opcode, index, value, ptr, opt);
}

bool ScriptedHost::Describe(int32_t index, PinProperties& properties) {
  // Cleared first, so a field the module leaves unset reads as zero or null and not as the
  // previous pin's.
  properties = PinProperties{};
  return Dispatch(DSP_GET_PIN_PROPERTIES, index, 0, &properties) != 0;
}

void ScriptedHost::Open(float sample_rate, int32_t block_size, int32_t pin_count) {
  pins_.clear();
  dsp_to_description_.clear();
  PinProperties properties{};
  // Numbers the DSP pins without the GUI-only ones: for an audio pin, a GUI-only pin and a float
  // pin the DSP numbers are 0, -1 and 1, and dsp_to_description_ holds 0 and 2.
  for (int32_t d = 0; Describe(d, properties); ++d) {
    const bool dsp_side = (properties.flags & PF_GUI) == 0 || (properties.flags & PF_GUI_AND_DSP) != 0;
    pins_.push_back({properties, dsp_side ? static_cast<int32_t>(dsp_to_description_.size()) : -1});
    if (dsp_side) dsp_to_description_.push_back(d);
  }
  // The count given here stays in force for later calls that pass none.
  if (pin_count >= 0) reported_pin_count = pin_count;
  const size_t count =
      reported_pin_count >= 0 ? static_cast<size_t>(reported_pin_count) : dsp_to_description_.size();
  block_ = static_cast<size_t>(block_size);
  // The 8 spare floats leave room for the shift below, which is at most 3 floats to reach the
  // boundary plus 3 of skew.
  buffers_.assign(count, std::vector<float>(block_ + 8, 0.0f));
  starts_.assign(count, nullptr);
  for (size_t p = 0; p < count; ++p) {
    float* start = buffers_[p].data();
    if (!buffer_skews.empty()) {
      const auto address = reinterpret_cast<uintptr_t>(start);
      // With storage 8 bytes past a boundary and a skew of 1, the start moves 2 + 1 floats and
      // ends up 4 bytes past the next boundary.
      start += ((16 - address % 16) % 16) / sizeof(float) + buffer_skews[p % buffer_skews.size()] % 4;
    }
    starts_[p] = start;
  }
  // Both bounds matter, since the reported count may be larger or smaller than the described one.
  // Only audio variables are pointers to buffers; the others hold the value itself.
  for (size_t p = 0; p < count && p < dsp_to_description_.size(); ++p) {
    const PinProperties& pin = pins_[static_cast<size_t>(dsp_to_description_[p])].properties;
    if (pin.datatype == DT_FSAMPLE && pin.variable != nullptr)
      *static_cast<float**>(pin.variable) = starts_[p];
  }
  // Buffers, rate and block size are all in place before the object opens, so its open code can
  // use them.
  Dispatch(DSP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
  Dispatch(DSP_SET_BLOCK_SIZE, 0, block_size);
  Dispatch(DSP_OPEN);
}

intptr_t ScriptedHost::Close() {
  const intptr_t result = Dispatch(DSP_CLOSE);
  // Forgotten so that the destructor does not close the object a second time.
  record_ = nullptr;
  return result;
}

int32_t ScriptedHost::DspPin(const std::string& name) const {
  for (const PinInfo& pin : pins_) {
    if (pin.dsp_index >= 0 && pin.properties.name != nullptr && name == pin.properties.name)
      return pin.dsp_index;
  }
  return -1;
}

void ScriptedHost::Fill(int32_t dsp_pin, float value) {
  float* buffer = starts_[static_cast<size_t>(dsp_pin)];
  std::fill(buffer, buffer + block_, value);
}

// The pin must be one the module described: extra pins from a larger reported count have buffers
// but no variable. The module is not told; that takes a status event.
void ScriptedHost::SetFloat(int32_t dsp_pin, float value) {
  void* variable =
      pins_[static_cast<size_t>(dsp_to_description_[static_cast<size_t>(dsp_pin)])].properties.variable;
  if (variable != nullptr) std::memcpy(variable, &value, sizeof value);
}

void ScriptedHost::SetInt(int32_t dsp_pin, int32_t value) {
  const PinProperties& pin =
      pins_[static_cast<size_t>(dsp_to_description_[static_cast<size_t>(dsp_pin)])].properties;
  if (pin.variable == nullptr) return;
  // The store must match the variable's width, since a 32-bit write to a list or switch variable
  // would run over its neighbours. A list value is cut to 16 bits, so 70000 becomes 4464.
  switch (pin.datatype) {
    case DT_ENUM:
      *static_cast<int16_t*>(pin.variable) = static_cast<int16_t>(value);
      break;
    case DT_BOOL:
      *static_cast<uint8_t*>(pin.variable) = value != 0 ? 1 : 0;
      break;
    default:
      *static_cast<int32_t*>(pin.variable) = value;
      break;
  }
}

void ScriptedHost::SetText(int32_t dsp_pin, const char* text) {
  const PinProperties& pin =
      pins_[static_cast<size_t>(dsp_to_description_[static_cast<size_t>(dsp_pin)])].properties;
  if (pin.datatype == DT_TEXT && pin.variable != nullptr) *static_cast<const char**>(pin.variable) = text;
}

// The pin number itself travels in the event's pointer field, not an address.
void ScriptedHost::DeliverStatus(int32_t dsp_pin, int32_t status) {
  Deliver(ModuleEvent{clock, EV_PIN_STATUS, status, 0,
                      reinterpret_cast<void*>(static_cast<intptr_t>(dsp_pin)), nullptr});
}

void ScriptedHost::Deliver(ModuleEvent event) {
  // Cleared before the call, so a sleep request made while handling the event holds.
  sleeping = false;
  record_->event(record_->object, &event);
}

bool ScriptedHost::Process(int32_t offset, int32_t frames) {
  // Taken before the call, because the module may ask to sleep during it; that request takes
  // effect from the next call.
  const bool called = !sleeping;
  if (called) record_->process(record_->object, offset, frames);
  // Advanced after the call, so requests made in a 512-frame call at clock 1024 are stamped 1024
  // and the next call starts at 1536.
  clock += frames;
  return called;
}

std::vector<HostRequest> ScriptedHost::RequestsOf(int32_t opcode) const {
  std::vector<HostRequest> found;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(found),
               [opcode](const HostRequest& r) { return r.opcode == opcode; });
  return found;
}

std::string ModulesFolder() {
  // A variable set to an empty text counts as not set.
  if (const char* folder = std::getenv("VOLTKIT_MODULES"); folder != nullptr && *folder != '\0')
    return folder;
  return VK_MODULE_DIR;
}

std::string ModulePath(const std::string& file_base) {
  return ModulesFolder() + "/" + file_base + vk::host::ModuleExtension();
}

}  // namespace vk::test
