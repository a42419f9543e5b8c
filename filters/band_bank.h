// The vocoder's bank: 128 band cells held as parallel lanes, eight slots to a group, run a block at a
// time by a vector kernel (band_kernel.h). Band j of B sits in slot B - j, so the bands take slots B down
// to 1; slot 0 has no band and is never given coefficients.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "filters/band_kernel.h"

namespace vk::filters {

class BandBank {
 public:
  static constexpr int32_t kSlots = 128;
  static constexpr int32_t kMaxBands = kSlots - 1;

  void Reset();
  // Coefficients of bands 0 .. bands - 1 at phi0, phi0 + spacing, ...; the offset grows by `spacing` in
  // float after each band. bands is within [1, kMaxBands].
  void Tune(float phi0, float spacing, int32_t bands);
  void SetAttack(float k) { attack_ = k; }
  void SetDecay(float k) { decay_ = k; }

  // out[i] = scale x the sum of the results of bands 1 .. bands for carrier cs[i] and modulator m[i].
  // Slots above `bands` keep their state however many samples run.
  void Run(BankKernel kernel, int32_t bands, const float* cs, const float* m, float* out, int32_t frames,
           float scale);

  // Whether the carrier resonators of slots 1 .. bands have rung down below `floor`; they are then set
  // to exact zero.
  bool SettleCarrier(int32_t bands, float floor);
  // Whether the modulator resonators and envelopes of slots 1 .. bands are below `floor`; they are then
  // set to exact zero.
  bool SettleModulator(int32_t bands, float floor);
  const BandGroup& Group(int32_t slot) const { return groups_[static_cast<size_t>(slot / kGroupLanes)]; }

 private:
  static constexpr int32_t kGroups = kSlots / kGroupLanes;
  // What Run saves of a slot above the bands that shares a group with one of them; the histories newer
  // first.
  struct SlotState {
    float g, b1, b2, mod[2], car[2], env;
  };
  void Stash(BandGroup& group, int32_t slot, SlotState& s);
  void Unstash(BandGroup& group, int32_t slot, const SlotState& s);

  alignas(64) std::array<BandGroup, kGroups> groups_{};
  alignas(64) std::array<float, kMaxRun * kGroupLanes> sums_{};  // the kernels' scratch
  int32_t parity_ = 0;  // which half of each history holds the newest output
  float attack_ = 0.0f, decay_ = 0.0f;
};

}  // namespace vk::filters
