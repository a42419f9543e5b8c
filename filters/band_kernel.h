// The vector loops that run a block of samples through a group-wise bank of band cells (band_bank.h):
// SSE2, on every processor the pack runs on, and AVX2 with fused multiply-add where the processor has it.
#pragma once

#include <cstdint>

namespace vk::filters {

inline constexpr int32_t kGroupLanes = 8;
inline constexpr int32_t kMaxRun = 256;  // samples a kernel runs at most in one call

// Eight slots of the bank, field by field. Each resonator keeps its last two outputs in two rows: row
// `parity` holds the newer, and each sample writes its new output over the older, so no history moves.
struct alignas(32) BandGroup {
  float g[kGroupLanes];
  float b1[kGroupLanes];
  float b2[kGroupLanes];
  float mod[2][kGroupLanes];  // modulator resonator outputs
  float car[2][kGroupLanes];  // carrier resonator outputs
  float env[kGroupLanes];
};

struct BankBlock {
  BandGroup* groups;
  int32_t group_count;
  int32_t parity;  // the row of the newest outputs before the first sample
  float attack, decay;
  const float* cs;  // carrier samples
  const float* m;   // modulator input of every band
  float* out;       // scale x the sum of every lane's result, per sample
  float scale;
  int32_t frames;  // at most kMaxRun
  float* sums;     // kMaxRun x kGroupLanes floats of scratch: each sample's sums lane by lane
};

using BankKernel = void (*)(const BankBlock& block);

void RunBankSse2(const BankBlock& block);
void RunBankAvx2(const BankBlock& block);  // only where cpu::HasAvx2Fma() (framework/cpu_features.h)

// RunBankAvx2 where it may run, else RunBankSse2.
BankKernel FastestBankKernel();

}  // namespace vk::filters
