// What the processor offers for vector code, asked once (at a module's open) rather than per block.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vk::matrix {

// CPUID function 1, EDX bit 25.
inline bool HasSse() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && ((d >> 25) & 1u) != 0;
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

}  // namespace vk::matrix
