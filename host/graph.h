// The patch as a processing graph: every audio pin's buffer, the order that puts producers before
// consumers, and what each input needs at its instance's turn in a block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/instance.h"

namespace vk::host {

// What the guard round a buffer holds: a NaN whose quiet bit is clear (a signalling-looking pattern),
// so a module that reads past its window gets NaN, and one that writes there leaves other bits.
inline constexpr uint32_t kGuardBits = 0x7fa5a5a5u;

// What happens to an input at its instance's turn, before its first call in the block.
struct Feed {
  LivePin* pin;
  std::vector<const float*> adds;  // producer buffers summed into the pin's own buffer
  bool constant;                   // an unconnected input: only its refill, when due
};

// One instance's place in the order.
struct Turn {
  Instance* instance;
  bool gen1;
  std::vector<Feed> feeds;
};

class Graph {
 public:
  // Gives every DSP audio pin its buffer (an input with one producer other than its own module reads the
  // producer's) and plans the order and the feeds. The connections must all be made.
  // `guard` floats of kGuardBits lie before and after each buffer the host owns.
  void Build(const std::vector<std::unique_ptr<Instance>>& instances, int32_t block_size, int32_t guard = 0);
  // Points the audio variables at their buffers and writes the control values into their variables.
  void WriteVariables(const std::vector<std::unique_ptr<Instance>>& instances);

  const std::vector<Instance*>& Order() const { return order_; }
  std::vector<Turn>& Turns() { return turns_; }

 private:
  void AllocateBuffers(const std::vector<std::unique_ptr<Instance>>& instances, int32_t block_size,
                       int32_t guard);
  void ComputeOrder(const std::vector<std::unique_ptr<Instance>>& instances);
  void PlanFeeds();

  std::vector<Instance*> order_;
  std::vector<Turn> turns_;  // one per instance of order_
};

}  // namespace vk::host
