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
// With every input static and none holding at 0, the rule's own status is announced.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "effects/countdown_module.h"

namespace vk::filters {

// 1e-30, 600 dB below a 10 V signal.
inline constexpr float kSilenceFloor = 1e-30f;

// Derived supplies, besides CountdownModule's kOut and Main:
//   bool RungDown();  whether the state the silencing inputs feed is below kSilenceFloor (and then zero)
// and calls AfterBlock() at the end of Main.
template <class Derived>
class FilterShell : public fx::CountdownModule<Derived> {
 public:
  using fx::CountdownModule<Derived>::CountdownModule;

 protected:
  struct OutputRule {
    int32_t status;  // the status the inputs' statuses give
    bool silenced;   // a signal input holds at 0
    bool streaming;  // an input the output follows is at ST_RUN
  };

  void ApplyOutputRule(const OutputRule& rule) {
    awaiting_silence_ = false;
    if (rule.silenced && !self().RungDown()) {
      awaiting_silence_ = true;
      this->SetOutputStatus(ST_RUN);
    } else if (rule.silenced) {
      this->SetOutputStatus(ST_CHANGED);
    } else {
      this->SetOutputStatus(rule.streaming ? ST_RUN : rule.status);
    }
  }

  // Winds down at the end of the first call after which a silenced output's state is exactly zero.
  void AfterBlock() {
    if (awaiting_silence_ && self().RungDown()) {
      awaiting_silence_ = false;
      this->SetOutputStatus(ST_CHANGED);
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
};

}  // namespace vk::filters
