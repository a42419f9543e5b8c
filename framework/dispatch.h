// The body of every dispatcher routine the host calls: opcode 1 closes and destroys the object, every
// other opcode goes to its Dispatcher operation, and no exception crosses back into the host.
#pragma once

#include <cstdint>

namespace vk {

// Opcode 1 means close-and-destroy for DSP, GUI and generation-1 objects alike.
inline constexpr int32_t kCloseOpcode = 1;

template <class Object>
intptr_t DispatchOrDestroy(Object* object, int32_t opcode, int32_t index, int32_t value, void* ptr,
                           float opt) noexcept {
  try {
    if (opcode == kCloseOpcode) {
      object->Close();
      delete object;
      return 1;
    }
    return object->Dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

}  // namespace vk
