/*
 * Binds a pin to its module and a variable, then carries traffic both ways: Transmit calls go out
 * through the module's CallHost, while SetStatus and SetValue take incoming events and pass them
 * to OnPlugStateChange. Binding must come first, as the module pointer, data type and variable
 * steer the rest.
 */
#include "framework/se_pin.h"

#include <cstdint>

#include "framework/se_module_core.h"

namespace vk {

void SEPin::Init(SEModuleCore* module, int32_t index, int32_t datatype, void* variable) {
  // This clears m_storage, so it has to run before the storage is filled below.
  InitWithoutStorage(module, index, datatype, variable);
  if (variable != nullptr) return;
  switch (datatype) {
    case DT_ENUM:
    case DT_BOOL:
    case DT_FLOAT:
    case DT_INT:
      m_variable = &m_storage;
      break;
    case DT_FSAMPLE:
      m_storage.buffer = reinterpret_cast<float*>(module->CallHost(HOST_PIN_BUFFER, index));
      m_variable = &m_storage;
      break;
    default:
      break;
  }
}

void SEPin::InitWithoutStorage(SEModuleCore* module, int32_t index, int32_t datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_variable = variable;
  m_status = ST_STATIC;
  m_storage = Storage{};
}

// An unbound pin (no module: see SEModuleCore::GetPin) makes no host call and answers 0.
intptr_t SEPin::TransmitStatus(int32_t time_stamp, int32_t status) {
  if (m_module == nullptr) return 0;
  // The time stamp travels as a number in the pointer argument; it is not an address.
  return m_module->CallHost(HOST_SET_PIN_STATUS, m_index, status,
                            reinterpret_cast<void*>(static_cast<intptr_t>(time_stamp)));
}

intptr_t SEPin::TransmitValue(int32_t time_stamp, int32_t value) {
  if (m_module == nullptr) return 0;
  return m_module->CallHost(HOST_SEND_VALUE, m_index, value,
                            reinterpret_cast<void*>(static_cast<intptr_t>(time_stamp)));
}

bool SEPin::IsConnected() {
  return m_module != nullptr && m_module->CallHost(HOST_IS_CONNECTED, m_index) != 0;
}

float SEPin::ValueAtClock() {
  if (m_datatype != DT_FSAMPLE || m_variable == nullptr || m_module == nullptr) return 0.0f;
  const auto base = static_cast<int32_t>(m_module->CallHost(HOST_BUFFER_CLOCK, m_index));
  // For DT_FSAMPLE the variable holds the buffer's address, not samples, hence the double
  // indirection.
  float* buffer = *static_cast<float**>(m_variable);
  // The element must lie inside the block; a clock the host gives outside it reads as 0.
  const int64_t element = int64_t{m_module->SampleClock()} - base;
  // With a block of 1024 and a buffer clock of 4096, clock 5000 reads element 904, while clock
  // 5120 gives element 1024 and answers 0. The INT32_MAX test comes before the cast so that a
  // large difference cannot wrap into range.
  if (buffer == nullptr || element < 0 || element > INT32_MAX ||
      !m_module->FramesInBlock(static_cast<int32_t>(element), 1)) {
    return 0.0f;
  }
  return buffer[element];
}

void SEPin::SetStatus(int32_t status) {
  m_status = status;
  if (m_module != nullptr) m_module->OnPlugStateChange(this);
  // ST_CHANGED lasts just for the module's reaction, which can still read it from the pin.
  if (status == ST_CHANGED) m_status = ST_STATIC;
}

void SEPin::SetValue(int32_t status, int32_t value) {
  m_status = status;
  if (m_variable != nullptr) {
    switch (m_datatype) {
      case DT_ENUM:
        *static_cast<int16_t*>(m_variable) = static_cast<int16_t>(value & 0xffff);
        break;
      case DT_BOOL:
        *static_cast<uint8_t*>(m_variable) = value != 0 ? 1 : 0;
        break;
      case DT_FLOAT:
        *static_cast<int32_t*>(m_variable) = value;  // the event carries the float's bits
        break;
      default:
        break;
    }
  }
  // Text is not stored here: the event's value goes to the host before the module reacts.
  if (m_datatype == DT_TEXT) m_module->CallHost(HOST_GEN1_SET_TEXT, m_index, value);
  m_module->OnPlugStateChange(this);
  if (status == ST_CHANGED) m_status = ST_STATIC;
}

}  // namespace vk
