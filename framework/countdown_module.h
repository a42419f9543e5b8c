// The routine switching of a module that winds down to sleep: its main processing while it runs, and
// the same processing followed by the settle countdown once its output has settled. A module that
// decides from its own output that it has settled does so only while the input it follows is not
// streaming (InputStreams).
#pragma once

#include <cstdint>

#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"

namespace vk {

// Derived supplies `static constexpr int32_t kOut` (its audio output pin) and a public
// `void Main(int32_t offset, int32_t frames)`, its processing while running.
template <class Derived>
class CountdownModule : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  // The processing while winding down: the main processing, then the countdown. A Main that announces
  // ST_CHANGED again re-arms the countdown to a full block size before this call is subtracted.
  void Countdown(int32_t offset, int32_t frames) {
    static_cast<Derived*>(this)->Main(offset, frames);
    if (settle_.Count(frames)) Sleep();
  }

 protected:
  // Announces the output's status at the current clock. Below ST_RUN: one more block size of samples,
  // then the sleep request; ST_RUN installs the main processing.
  void SetOutputStatus(int32_t status) {
    if (Derived::kOut < PinCount()) GetPin(Derived::kOut).TransmitStatus(SampleClock(), status);
    if (status < ST_RUN) {
      settle_.Arm(BlockSize());
      SetProcessRoutine(Process<CountdownModule, &CountdownModule::Countdown>());
    } else {
      InstallMain();
    }
  }

  void InstallMain() { SetProcessRoutine(Process<CountdownModule, &CountdownModule::RunMain>()); }

  // True while input pin `pin` streams (ST_RUN). A streaming input can resume at any sample, and the
  // host sends no status change that would wake a sleeping module when it does, so a quiet stretch of
  // a streaming input must not wind the module down: only a static or changed input lets it settle.
  bool InputStreams(int32_t pin) { return pin < PinCount() && GetPin(pin).Status() == ST_RUN; }

 private:
  void RunMain(int32_t offset, int32_t frames) { static_cast<Derived*>(this)->Main(offset, frames); }

  SettleCountdown settle_;
};

}  // namespace vk
