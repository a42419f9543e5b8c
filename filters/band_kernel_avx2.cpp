// Compiled with -mavx2 -mfma. It holds nothing but the AVX2 instantiation of the bank loop: an inline
// function shared with other translation units could be emitted here with AVX2 instructions and picked
// by the linker for callers on processors without them.
#include "dsp/math/lanes_avx2.h"
#include "filters/band_kernel.h"
#include "filters/band_kernel_loop.h"

namespace vk::filters {

void RunBankAvx2(const BankBlock& block) { RunBankLoop<dsp::F32x8>(block); }

}  // namespace vk::filters
