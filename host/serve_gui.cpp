#include "host/serve_gui.h"

namespace vk::host {

intptr_t GuiRequestServer::MessageFromDsp(const Instance& instance, int32_t size, const void*) {
  if (log_ != nullptr) log_->Write(scheduler_.Clock(), instance.Id(), "message_to_gui", {{"size", size}});
  return 0;
}

}  // namespace vk::host
