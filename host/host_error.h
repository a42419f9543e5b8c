// The one error type of the host: a message for the user that already names the file, module or pin.
#pragma once

#include <stdexcept>
#include <string>

namespace vk::host {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vk::host
