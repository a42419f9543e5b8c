// Calls a process routine with the stack pointer set off 16-byte alignment, as a host may leave it:
// the 32-bit Windows calling convention promises only 4 bytes. The call goes through the ABI probe's
// gate (host/abi_probe.h), so the test also fails when the routine changes a callee-saved register, the
// x87 or MXCSR state, or faults. The x86-64 convention keeps the stack 16-byte aligned at every call:
// there the skew is not applied; builds without the gate call plainly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/contract.h"
#include "host/validate/abi_probe.h"

namespace vk::test {

// The stack skews that the 32-bit build is tried with.
inline constexpr int32_t kStackSkews[] = {0, 4, 8, 12};

inline void CallProcessSkewed(ProcessRoutine routine, void* object, int32_t offset, int32_t frames,
                              int32_t skew) {
  if (!host::AbiProbeAvailable()) {
    routine(object, offset, frames);
    return;
  }
  const host::AbiCallResult result =
      host::AbiCall(reinterpret_cast<const void*>(routine), {object, offset, frames},
                    host::AbiResidues().size() > 1 ? skew : 0);
  EXPECT_EQ(result.problem, "") << "process routine, stack skew " << skew;
}

}  // namespace vk::test
