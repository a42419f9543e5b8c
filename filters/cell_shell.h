// What YOX DBV and YOX Vocoder share as modules of band cells (band_cell.h): the modulator input held
// for "Freeze", the envelope coefficients read from "Attack" and "Decay" once per call, and the output
// status rule, in which a carrier or a modulator holding still at 0 silences the output.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "dsp/signal/signal_limits.h"
#include "filters/band_cell.h"
#include "filters/filter_shell.h"

namespace vk::filters {

// Derived supplies, besides FilterShell's needs: pins kCarrier and kModulator, and
//   bool SettleCarrier();    the carrier resonators below kSilenceFloor (then set to zero)
//   bool SettleModulator();  the modulator resonators and envelopes below kSilenceFloor (then zero)
template <class Derived>
class CellShell : public FilterShell<Derived> {
 public:
  using FilterShell<Derived>::FilterShell;

  bool RungDown() {
    return (by_carrier_ && self().SettleCarrier()) ||
           (by_modulator_ && held_ == 0.0f && self().SettleModulator());
  }

 protected:
  // `status`: what the carrier's and the modulator's statuses give; ST_CHANGED replaces it when either
  // holds still at 0. A frozen modulator input that is not 0 keeps driving the envelopes, so the
  // modulator at 0 silences nothing then. `followed`: the inputs the output follows.
  void ApplyCellRule(int32_t status, bool frozen, std::initializer_list<int32_t> followed) {
    const bool carrier_zero = this->HeldAtZero(Derived::kCarrier);
    const bool modulator_zero = this->HeldAtZero(Derived::kModulator);
    by_carrier_ = carrier_zero;
    by_modulator_ = modulator_zero && (!frozen || held_ == 0.0f);
    this->ApplyOutputRule({carrier_zero || modulator_zero ? ST_CHANGED : status, by_carrier_ || by_modulator_,
                           this->AnyStreams(followed)});
  }

  // The envelope coefficients of `cells` for "Attack" and "Decay" samples (the times are 5 x the
  // samples), computed again only when a time differs from the one they were made for.
  template <class Cells>
  void ReadTimes(Cells& cells, float attack_sample, float decay_sample) {
    const float attack = 5.0f * dsp::SafeControl(attack_sample);
    const float decay = 5.0f * dsp::SafeControl(decay_sample);
    if (attack != last_attack_) {
      cells.SetAttack(EnvelopeCoefficient(attack, sample_rate_));
      last_attack_ = attack;
    }
    if (decay != last_decay_) {
      cells.SetDecay(EnvelopeCoefficient(decay, sample_rate_));
      last_decay_ = decay;
    }
  }

  float held_ = 0.0f;  // the modulator input of the last sample, held while "Freeze" is on
  float sample_rate_ = 44100.0f;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  float last_attack_ = -0.1f;  // -0.1 before the first call
  float last_decay_ = -0.1f;
  bool by_carrier_ = false;
  bool by_modulator_ = false;
};

}  // namespace vk::filters
