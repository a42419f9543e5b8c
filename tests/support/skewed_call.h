// Calls a process routine with the stack pointer set off 16-byte alignment, as a host may leave it:
// the 32-bit Windows calling convention promises only 4 bytes.
#pragma once

#include <cstdint>

#include "framework/contract.h"

namespace vk::test {

// The stack skews that the 32-bit build is tried with; other builds call plainly.
inline constexpr int32_t kStackSkews[] = {0, 4, 8, 12};

inline void CallProcessSkewed(ProcessRoutine routine, void* object, int32_t offset, int32_t frames,
                              int32_t skew) {
#if defined(__i386__)
  struct Args {
    ProcessRoutine routine;
    void* object;
    int32_t offset;
    int32_t frames;
    int32_t skew;
  } args{routine, object, offset, frames, skew};
  asm volatile(
      "mov %%esp, %%edi\n\t"
      "and $-16, %%esp\n\t"
      "sub 16(%%ebx), %%esp\n\t"
      "push 12(%%ebx)\n\t"
      "push 8(%%ebx)\n\t"
      "push 4(%%ebx)\n\t"
      "call *(%%ebx)\n\t"
      "mov %%edi, %%esp\n\t"
      :
      : "b"(&args)
      : "eax", "ecx", "edx", "edi", "memory", "cc");
#else
  (void)skew;
  routine(object, offset, frames);
#endif
}

}  // namespace vk::test
