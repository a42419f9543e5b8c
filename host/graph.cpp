#include "host/graph.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <queue>

#include "host/signal_source.h"

namespace vk::host {

void Graph::Build(const std::vector<std::unique_ptr<Instance>>& instances, int32_t block_size,
                  int32_t guard) {
  AllocateBuffers(instances, block_size, guard);
  ComputeOrder(instances);
  PlanFeeds();
}

void Graph::AllocateBuffers(const std::vector<std::unique_ptr<Instance>>& instances, int32_t block_size,
                            int32_t guard) {
  const auto block = static_cast<size_t>(block_size);
  const auto margin = static_cast<size_t>(guard);
  for (auto& instance : instances) {
    for (LivePin& pin : instance->Pins()) {
      if (!pin.description.IsAudio() || pin.description.dsp_index < 0) continue;
      // With a block of 64 and a guard of 4 this is 72 floats: the window is 4 to 67, the guards
      // are 0 to 3 and 68 to 71.
      pin.own.assign(block + 2 * margin, 0.0f);
      // Written as bits: a signalling NaN copied through a float register could come out quiet.
      for (size_t i = 0; i < margin; ++i) {
        std::memcpy(&pin.own[i], &kGuardBits, sizeof kGuardBits);
        std::memcpy(&pin.own[margin + block + i], &kGuardBits, sizeof kGuardBits);
      }
      pin.buffer = pin.own.data() + margin;
      pin.frames = block_size;
    }
  }
  // A second pass, because a producer may come later in the patch than its consumer and its buffer
  // must already be set. Outputs are skipped here, so the address an input copies is final.
  for (auto& instance : instances) {
    for (LivePin& pin : instance->Pins()) {
      if (!pin.description.IsAudio() || pin.description.IsOutput() || pin.description.dsp_index < 0) continue;
      if (!pin.Connected()) {
        std::fill(pin.buffer, pin.buffer + block, static_cast<float>(pin.value.number));
      } else if (pin.links.size() == 1 && pin.sources.empty() && pin.links[0].producer != instance.get()) {
        // One producer: read its output buffer itself, nothing to copy.
        pin.own.clear();
        pin.own.shrink_to_fit();
        const LivePin& producer = *pin.links[0].producer->DspPin(pin.links[0].producer_pin);
        pin.buffer = producer.buffer;
        pin.frames = producer.frames;
      }
    }
  }
}

void Graph::WriteVariables(const std::vector<std::unique_ptr<Instance>>& instances) {
  for (auto& instance : instances) {
    for (LivePin& pin : instance->Pins()) {
      if (pin.description.dsp_index < 0) continue;
      if (pin.description.IsAudio()) {
        if (pin.description.variable != nullptr) *static_cast<float**>(pin.description.variable) = pin.buffer;
      } else if (!pin.description.IsOutput()) {
        WriteVariable(pin.description, pin.description.variable, pin.value);
      }
    }
  }
}

void Graph::ComputeOrder(const std::vector<std::unique_ptr<Instance>>& instances) {
  // Producers before consumers: the earliest instance in the patch whose producers have all gone goes
  // next; where a loop leaves no instance free, the earliest one left goes and its inputs from the loop
  // read the previous block.
  const size_t n = instances.size();
  std::map<const Instance*, size_t> index_of;
  for (size_t i = 0; i < n; ++i) index_of.emplace(instances[i].get(), i);
  std::vector<size_t> waiting(n, 0);              // connections from producers not yet placed
  std::vector<std::vector<size_t>> consumers(n);  // one entry per connection
  for (size_t i = 0; i < n; ++i) {
    for (LivePin& pin : instances[i]->Pins()) {
      for (const Link& link : pin.links) {
        const size_t producer = index_of.at(link.producer);
        // An instance linked to itself would otherwise wait for its own turn, and its count could
        // not reach zero.
        if (producer == i) continue;
        // Two links from one producer count twice here and are taken off twice below, since
        // consumers then lists i twice.
        ++waiting[i];
        consumers[producer].push_back(i);
      }
    }
  }
  std::vector<bool> placed(n, false);
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    if (waiting[i] == 0) ready.push(i);
  }
  size_t earliest = 0;  // no instance before it is left
  order_.clear();
  while (order_.size() < n) {
    size_t next = n;
    while (!ready.empty() && next == n) {
      if (!placed[ready.top()]) next = ready.top();
      ready.pop();
    }
    // If 0 and 1 feed each other, both wait on one link and ready is empty: 0 goes first, which
    // frees 1. When 1 is placed, the count of 0 drops to zero too, and the placed test keeps it
    // from being queued again.
    if (next == n) {
      while (placed[earliest]) ++earliest;
      next = earliest;
    }
    placed[next] = true;
    order_.push_back(instances[next].get());
    for (const size_t consumer : consumers[next]) {
      if (--waiting[consumer] == 0 && !placed[consumer]) ready.push(consumer);
    }
  }
}

namespace {

// Whether every one of `sources` is constant; `level` then holds their sum, added in order to 0.
bool ConstantSum(const std::vector<SignalSource*>& sources, float& level) {
  level = 0.0f;
  for (const SignalSource* source : sources) {
    float one = 0.0f;
    if (!source->Constant(one)) return false;
    level += one;
  }
  return true;
}

}  // namespace

void Graph::PlanFeeds() {
  turns_.clear();
  for (Instance* instance : order_) {
    Turn turn{instance, instance->Generation() == 1, {}};
    for (LivePin& pin : instance->Pins()) {
      const PinDescription& d = pin.description;
      if (!d.IsAudio() || d.IsOutput() || d.dsp_index < 0) continue;
      if (!pin.Connected()) {
        turn.feeds.push_back(Feed{&pin, {}, true});
      } else if (float level = 0.0f; pin.links.empty() && ConstantSum(pin.sources, level)) {
        // Fed by dc sources alone: the same samples every block, written once (the sum as the block's
        // would be made: each source added in turn to 0).
        std::fill(pin.buffer, pin.buffer + pin.frames, level);
      } else if (!pin.own.empty()) {
        Feed feed{&pin, {}, false};
        for (const Link& link : pin.links)
          feed.adds.push_back(link.producer->DspPin(link.producer_pin)->buffer);
        turn.feeds.push_back(std::move(feed));
      }
    }
    turns_.push_back(std::move(turn));
  }
}

}  // namespace vk::host
