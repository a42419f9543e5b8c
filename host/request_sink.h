// What serves the requests of a placement's objects. The host registry hands every request it routes to
// the sink the placement was made with (the engine implements it), and knows nothing more of it.
#pragma once

#include <cstdint>

namespace vk::host {

class Instance;

class RequestSink {
 public:
  // A host request of the instance's DSP object (the host callback).
  virtual intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                         float opt) = 0;
  // A host request of the instance's GUI object.
  virtual intptr_t ServeGui(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float opt) = 0;
  // A request of our own (framework/own_host.h) of the instance's GUI object (`gui`) or DSP object.
  virtual intptr_t ServeOwn(Instance& instance, bool gui, int32_t request, int32_t value, void* ptr) = 0;
  // A request of `instance` that the host had no memory to carry out: the run is to fail, naming the module.
  virtual void OutOfMemory(const Instance& instance, int32_t opcode) = 0;

 protected:
  ~RequestSink() = default;  // never deleted through the sink
};

}  // namespace vk::host
