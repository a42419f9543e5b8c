#include "filters/band_kernel.h"
#include "filters/band_kernel_loop.h"
#include "filters/lanes.h"

namespace vk::filters {

void RunBankSse2(const BankBlock& block) { RunBankLoop<dsp::F32x4>(block); }

bool HaveAvx2Fma() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

BankKernel FastestBankKernel() { return HaveAvx2Fma() ? &RunBankAvx2 : &RunBankSse2; }

}  // namespace vk::filters
