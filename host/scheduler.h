// Runs the planned graph block by block: fills each instance's inputs at its turn, then calls it, split
// at its pending events (generation 2) or once with the events handed to its own queue (generation 1).
// Holds the sample clock that the modules' requests are answered with.
#pragma once

#include <cstdint>
#include <vector>

#include "host/call_watch.h"
#include "host/graph.h"
#include "host/request_log.h"

namespace vk::host {

class Scheduler {
 public:
  // `log` (null: none) takes the events a generation-1 object refused.
  Scheduler(std::vector<Turn>& turns, int32_t block_size, RequestLog* log)
      : turns_(turns), block_size_(block_size), log_(log) {}

  // Processes the next `frames` samples (at most the block size) of every instance.
  void RunBlock(int32_t frames);

  // What request 3 answers: the clock of the call or delivery in progress.
  int32_t Clock() const { return clock_; }
  // The clock of the current (between blocks: the next) block's first sample.
  int32_t BlockStart() const { return block_start_; }
  // What sees every process call, sleep request and output status (null: nothing).
  void SetWatch(CallWatch* watch) { watch_ = watch; }
  CallWatch* Watch() const { return watch_; }

 private:
  void Fill(Turn& turn, int32_t frames);
  // A block with events due in it: split at them (the usual block takes RunBlock's one call).
  void RunGen2(Instance& instance, int32_t frames);
  void RunGen1(Instance& instance, int32_t frames);
  void DeliverNow(Instance& instance, PendingEvent& pending, int32_t clock);
  void ApplyValue(LivePin& pin, const PinValue& value, int32_t clock);
  void Call(Instance& instance, int32_t offset, int32_t frames) {
    if (watch_ == nullptr) {
      instance.Process(offset, frames);
    } else {
      CallWatched(instance, offset, frames);
    }
  }
  void CallWatched(Instance& instance, int32_t offset, int32_t frames);

  std::vector<Turn>& turns_;
  int32_t block_size_;
  RequestLog* log_;
  int32_t clock_ = 0;
  int32_t block_start_ = 0;
  CallWatch* watch_ = nullptr;
};

}  // namespace vk::host
