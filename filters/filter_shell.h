// What the three filters share around the effects' countdown: the output status they announce, decided
// from their inputs' statuses, and the wind-down once it is below ST_RUN (one more block size of samples,
// then the sleep request).
//
// Each filter's own rule gives the status its inputs' statuses imply, and whether a signal input holding
// still at 0 silences the output. Two things keep the output from being held while it still changes:
// - while any input the output follows streams, the output streams and the module stays awake (a
//   streaming signal changes the output at any sample, and no status change would wake the module);
// - a signal held at 0 winds the module down only once the part of its state that signal feeds has rung
//   down below kSilenceFloor, and sets that part to exact zero: the block held while the module sleeps is
//   silence and not a decaying tail. (Under flush-to-zero a resonator can hover just above the smallest
//   normal float instead of reaching zero, so the floor is needed.)
// - with every input static and none holding at 0, the output still rings on towards the value it will
//   hold: it streams until a whole block size of it stays within kSteadySpan, and only then is the
//   rule's own status announced and the module winds down.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "dsp/signal/steady_watch.h"
#include "framework/countdown_module.h"

namespace vk::filters {

// 1e-30, 600 dB below a 10 V signal.
inline constexpr float kSilenceFloor = 1e-30f;
// How far an output may still move over a block size of samples and count as held: 100 uV, 100 dB below
// 10 V, above the rounding jitter of a many-band sum holding still (about 1.4e-6 at 0.17).
inline constexpr float kSteadySpan = 1e-5f;

// Derived supplies, besides CountdownModule's kOut and Main:
//   bool RungDown();  whether the state the silencing inputs feed is below kSilenceFloor (and then zero)
// and calls AfterBlock(out, frames) at the end of Main with the samples the call wrote.
template <class Derived>
class FilterShell : public CountdownModule<Derived> {
 public:
  using CountdownModule<Derived>::CountdownModule;

 protected:
  struct OutputRule {
    int32_t status;  // the status the inputs' statuses give
    bool silenced;   // a signal input holds at 0
    bool streaming;  // an input the output follows is at ST_RUN
  };

  void ApplyOutputRule(const OutputRule& rule) {
    awaiting_silence_ = false;
    awaiting_steady_ = false;
    if (rule.silenced && !self().RungDown()) {
      awaiting_silence_ = true;
      this->SetOutputStatus(ST_RUN);
    } else if (rule.silenced) {
      this->SetOutputStatus(ST_CHANGED);
    } else if (rule.streaming || rule.status == ST_RUN) {
      this->SetOutputStatus(ST_RUN);
    } else {
      awaiting_steady_ = true;
      steady_status_ = rule.status;
      steady_.Restart();
      this->SetOutputStatus(ST_RUN);
    }
  }

  // Winds down at the end of the first call after which a silenced output's state is exactly zero, or
  // after which a held output has stayed steady for a block size.
  void AfterBlock(const float* out, int32_t frames) {
    if (awaiting_silence_ && self().RungDown()) {
      awaiting_silence_ = false;
      this->SetOutputStatus(ST_CHANGED);
    }
    if (awaiting_steady_ && steady_.Watch(out, frames, this->BlockSize())) {
      awaiting_steady_ = false;
      this->SetOutputStatus(steady_status_);
    }
  }

  // A pin the host did not make reads as static at 0.
  int32_t StatusOf(int32_t pin) { return pin < this->PinCount() ? this->GetPin(pin).Status() : ST_STATIC; }
  bool HeldAtZero(int32_t pin) {
    return StatusOf(pin) < ST_RUN && (pin >= this->PinCount() || this->GetPin(pin).ValueAtClock() == 0.0f);
  }
  bool AnyStreams(std::initializer_list<int32_t> pins) {
    for (int32_t pin : pins)
      if (StatusOf(pin) == ST_RUN) return true;
    return false;
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  bool awaiting_silence_ = false;
  bool awaiting_steady_ = false;
  int32_t steady_status_ = ST_STATIC;  // what a held output announces once steady
  dsp::SteadyWatch steady_{kSteadySpan};
};

}  // namespace vk::filters
