/*
 * Keeps a bank of resonator bands in eight-lane groups and runs blocks of samples through a kernel
 * passed in by the caller. Tune fills the coefficients and Run advances the histories and
 * envelopes. The settle calls then zero state that has decayed below a floor. Run and its two slot
 * helpers share parity_, which names the history row holding the newest outputs.
 */
#include "filters/band_bank.h"

#include <cmath>

#include "filters/band_cell.h"

namespace vk::filters {

// Coefficients and parity_ stay as they are; with both history rows zero, either row can count as
// the newer.
void BandBank::Reset() {
  for (BandGroup& group : groups_) {
    for (int32_t lane = 0; lane < kGroupLanes; ++lane) {
      group.mod[0][lane] = group.mod[1][lane] = 0.0f;
      group.car[0][lane] = group.car[1][lane] = 0.0f;
      group.env[lane] = 0.0f;
    }
  }
}

void BandBank::Tune(float phi0, float spacing, int32_t bands) {
  float offset = 0.0f;
  for (int32_t j = 0; j < bands; ++j) {
    // With 10 bands, band 0 lands in slot 10 (group 1, lane 2) and band 9 in slot 1. A new band
    // count therefore pairs a band with the state of a different slot.
    const int32_t slot = bands - j;
    const dsp::ResonatorCoefficients k = dsp::ResonatorFor(phi0 + offset, kPoleRadius);
    BandGroup& group = groups_[static_cast<size_t>(slot / kGroupLanes)];
    const int32_t lane = slot % kGroupLanes;
    group.g[lane] = k.g;
    group.b1[lane] = k.b1;
    group.b2[lane] = k.b2;
    offset += spacing;
  }
}

void BandBank::Run(BankKernel kernel, int32_t bands, const float* cs, const float* m, float* out,
                   int32_t frames, float scale) {
  // The kernel runs whole groups. The slots above the bands in the last group run with no coefficients,
  // so they add exactly 0 (their carrier output is 0 from the first sample on), and get their state and
  // coefficients back afterwards: a later, larger band count finds them as they were.
  const int32_t groups = bands / kGroupLanes + 1;
  // For 10 bands, two groups run and slots 11 to 15 are spare; for 7 bands, slot 7 ends its group
  // and none are.
  const int32_t first_spare = bands + 1;
  const int32_t end = groups * kGroupLanes;
  std::array<SlotState, kGroupLanes> saved;
  BandGroup& last = groups_[static_cast<size_t>(groups - 1)];
  for (int32_t slot = first_spare; slot < end; ++slot)
    Stash(last, slot, saved[static_cast<size_t>(slot - first_spare)]);

  // The scratch sums hold kMaxRun samples, so 600 frames run as 256, 256 and 88.
  while (frames > 0) {
    const int32_t n = frames < kMaxRun ? frames : kMaxRun;
    kernel(BankBlock{groups_.data(), groups, parity_, attack_, decay_, cs, m, out, scale, n, sums_.data()});
    // The kernel swaps the rows' roles on each sample, so an odd run leaves the newest output in
    // the other row.
    parity_ ^= n & 1;
    cs += n;
    m += n;
    out += n;
    frames -= n;
  }

  // Must follow the loop, since the rows are chosen by the final parity_.
  for (int32_t slot = first_spare; slot < end; ++slot) Unstash(last, slot, saved[slot - first_spare]);
}

void BandBank::Stash(BandGroup& group, int32_t slot, SlotState& s) {
  const int32_t lane = slot % kGroupLanes;
  s = {group.g[lane],
       group.b1[lane],
       group.b2[lane],
       {group.mod[parity_][lane], group.mod[parity_ ^ 1][lane]},
       {group.car[parity_][lane], group.car[parity_ ^ 1][lane]},
       group.env[lane]};
  // The envelope can stay, as it only scales a carrier output that is now 0.
  group.g[lane] = group.b1[lane] = group.b2[lane] = 0.0f;
}

// The rows are put back by age under the parity after the block, so an odd block leaves them in order.
void BandBank::Unstash(BandGroup& group, int32_t slot, const SlotState& s) {
  const int32_t lane = slot % kGroupLanes;
  group.g[lane] = s.g;
  group.b1[lane] = s.b1;
  group.b2[lane] = s.b2;
  group.mod[parity_][lane] = s.mod[0];
  group.mod[parity_ ^ 1][lane] = s.mod[1];
  group.car[parity_][lane] = s.car[0];
  group.car[parity_ ^ 1][lane] = s.car[1];
  group.env[lane] = s.env;
}

bool BandBank::SettleCarrier(int32_t bands, float floor) {
  for (int32_t slot = 1; slot <= bands; ++slot) {
    const BandGroup& group = Group(slot);
    const int32_t lane = slot % kGroupLanes;
    // Written as a negated less-than so that a NaN counts as not settled.
    if (!(std::fabs(group.car[0][lane]) < floor && std::fabs(group.car[1][lane]) < floor)) return false;
  }
  // Clearing waits until every band has passed, so a false return leaves the state untouched.
  for (int32_t slot = 1; slot <= bands; ++slot) {
    BandGroup& group = groups_[static_cast<size_t>(slot / kGroupLanes)];
    group.car[0][slot % kGroupLanes] = group.car[1][slot % kGroupLanes] = 0.0f;
  }
  return true;
}

bool BandBank::SettleModulator(int32_t bands, float floor) {
  for (int32_t slot = 1; slot <= bands; ++slot) {
    const BandGroup& group = Group(slot);
    const int32_t lane = slot % kGroupLanes;
    // The envelope is tested too, because it can still be above the floor after its resonator has
    // decayed.
    if (!(std::fabs(group.mod[0][lane]) < floor && std::fabs(group.mod[1][lane]) < floor &&
          std::fabs(group.env[lane]) < floor))
      return false;
  }
  for (int32_t slot = 1; slot <= bands; ++slot) {
    BandGroup& group = groups_[static_cast<size_t>(slot / kGroupLanes)];
    const int32_t lane = slot % kGroupLanes;
    group.mod[0][lane] = group.mod[1][lane] = group.env[lane] = 0.0f;
  }
  return true;
}

}  // namespace vk::filters
