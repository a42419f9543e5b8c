// The countdown that ends in a sleep request, shared by the effects and the filters: a module whose
// output has settled announces it, renders one more block size of samples, then asks the host to sleep.
#pragma once

#include <cstdint>

#include "routines.h"
#include "se_module_base.h"

namespace vk::fx {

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
    if (countdown_ > 0) countdown_ -= frames;  // stops at or just below 0 however often it is called
    if (countdown_ <= 0) Sleep();
  }

 protected:
  // Announces the output's status at the current clock. Below ST_RUN: one more block size of samples,
  // then the sleep request; ST_RUN installs the main processing.
  void SetOutputStatus(int32_t status) {
    if (Derived::kOut < PinCount()) GetPin(Derived::kOut).TransmitStatus(SampleClock(), status);
    if (status < ST_RUN) {
      countdown_ = BlockSize();
      SetProcessRoutine(Process<CountdownModule, &CountdownModule::Countdown>());
    } else {
      InstallMain();
    }
  }

  void InstallMain() { SetProcessRoutine(Process<CountdownModule, &CountdownModule::RunMain>()); }

 private:
  void RunMain(int32_t offset, int32_t frames) { static_cast<Derived*>(this)->Main(offset, frames); }

  int32_t countdown_ = 0;  // samples still to render before the sleep request
};

}  // namespace vk::fx
