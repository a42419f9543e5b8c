/*
 * Provides the four-lane bank kernel and the run-time choice between kernels.
 */
#include "dsp/math/lanes.h"
#include "filters/band_kernel.h"
#include "filters/band_kernel_loop.h"
#include "framework/cpu_features.h"

namespace vk::filters {

void RunBankSse2(const BankBlock& block) { RunBankLoop<dsp::F32x4>(block); }

// AVX2 instructions fault on processors lacking them.
BankKernel FastestBankKernel() { return cpu::HasAvx2Fma() ? &RunBankAvx2 : &RunBankSse2; }

}  // namespace vk::filters
