// The countdown of a module whose output has settled: it renders one more block size of samples, so
// every reader sees the settled value for a whole block, then asks the host to sleep.
#pragma once

#include <cstdint>

namespace vk {

class SettleCountdown {
 public:
  // Starts the countdown: `samples` (the block size) still to render before the sleep request.
  void Arm(int32_t samples) { remaining_ = samples; }

  // Counts `frames` rendered samples; true once the armed samples have all been rendered. It stops at
  // or just below 0 however often it is called, so a host that keeps calling cannot overflow it.
  bool Count(int32_t frames) {
    if (remaining_ > 0) remaining_ -= frames;
    return remaining_ <= 0;
  }

  int32_t remaining() const { return remaining_; }

 private:
  int32_t remaining_ = 0;
};

}  // namespace vk
