// Turns member functions of a module class into the plain C-callable routines the host calls.
#pragma once

#include <cstdint>

#include "framework/contract.h"
#include "framework/se_module_base.h"

namespace vk {

// A process routine that forwards (bufferOffset, sampleFrames) to M::F. Calls whose range does not fit
// in the pins' buffers (fewer than 1 frame, a negative offset, or past the block size) render nothing.
template <class M, void (M::*F)(int32_t, int32_t)>
void VK_CDECL ProcessThunk(void* object, int32_t offset, int32_t frames) noexcept {
  auto* module = static_cast<M*>(static_cast<SEModuleCore*>(object));
  if (!module->FramesInBlock(offset, frames)) return;
  (module->*F)(offset, frames);
}

// The process handle of M::F, ready for SetProcessRoutine.
template <class M, void (M::*F)(int32_t, int32_t)>
constexpr ProcessHandle Process() {
  return ProcessHandle{&ProcessThunk<M, F>, {0, 0, 0}};
}

// A routine for CallAt that runs M::F on the object.
template <class M, void (M::*F)()>
void VK_CDECL CallThunk(void* object) noexcept {
  (static_cast<M*>(static_cast<SEModuleCore*>(object))->*F)();
}

}  // namespace vk
