// An observer of every process call the scheduler makes, for `voltkit validate`: it sees the buffers
// before and after each call, and the sleep requests and status announcements made during it. A render
// runs without one unless its settings name one.
#pragma once

#include <cstdint>

namespace vk::host {

class Instance;

class CallWatch {
 public:
  virtual ~CallWatch() = default;
  // Around one call of `instance` for samples [offset, offset + frames) of the block that starts at
  // render frame `block_start`. The buffers are the instance's pins' (LivePin::buffer).
  virtual void BeforeCall(Instance& instance, int64_t block_start, int32_t offset, int32_t frames) = 0;
  virtual void AfterCall(Instance& instance, int64_t block_start, int32_t offset, int32_t frames) = 0;
  // Request 10, made by `instance` at `clock`.
  virtual void Slept(Instance&, int32_t /*clock*/) {}
  // Request 0 on a DSP output pin.
  virtual void Announced(Instance&, int32_t /*dsp_pin*/, int32_t /*status*/) {}
};

}  // namespace vk::host
