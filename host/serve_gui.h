// Serves the GUI side of a running patch. No GUI object is created yet: what a DSP object sends its GUI
// object (request 17) is logged here, and the GUI objects' own requests will be served here too.
#pragma once

#include <cstdint>

#include "host/instance.h"
#include "host/request_log.h"
#include "host/scheduler.h"

namespace vk::host {

class GuiRequestServer {
 public:
  // `log` may be null.
  GuiRequestServer(const Scheduler& scheduler, RequestLog* log) : scheduler_(scheduler), log_(log) {}

  // Request 17 of a DSP object: `size` bytes for its GUI object.
  intptr_t MessageFromDsp(const Instance& instance, int32_t size, const void* data);

 private:
  const Scheduler& scheduler_;
  RequestLog* log_;
};

}  // namespace vk::host
