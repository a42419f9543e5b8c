/*
 * Passes requests to the host and owns the pin array, which each allocation replaces as a whole.
 */
#include "framework/se_module_core.h"

#include <algorithm>
#include <new>

namespace vk {

SEModuleCore::~SEModuleCore() { delete[] m_pins; }

void SEModuleCore::OnPlugStateChange(SEPin*) {}

intptr_t SEModuleCore::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (m_callback == nullptr) return 0;
  return m_callback(m_host_record, opcode, index, value, ptr, opt);
}

int32_t SEModuleCore::AllocatePins(int32_t n) {
  delete[] m_pins;
  // Pointer and count are cleared first, so a failed allocation leaves GetPin answering the
  // unbound pin.
  m_pins = nullptr;
  m_pin_count = 0;
  if (n < 1) return 0;
  n = std::min(n, kMaxPins);
  m_pins = new (std::nothrow) SEPin[static_cast<size_t>(n)];
  if (m_pins != nullptr) m_pin_count = n;
  return m_pin_count;
}

}  // namespace vk
