// What the processor offers for vector code, asked at a module's open (or a kernel's choice) rather than
// per block. Include it only from code compiled for the baseline instruction set: an inline function
// built in a translation unit with wider instructions could be the copy the linker keeps.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vk::cpu {

// SSE: CPUID function 1, EDX bit 25.
inline bool HasSse() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && ((d >> 25) & 1u) != 0;
#else
  return false;
#endif
}

// AVX, with the operating system saving the 256-bit registers (the run-time library checks both).
inline bool HasAvx() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
#else
  return false;
#endif
}

// AVX2 and FMA, with the operating system saving the 256-bit registers.
inline bool HasAvx2Fma() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace vk::cpu
