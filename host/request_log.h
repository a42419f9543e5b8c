// The --log output: one JSON object per line for every host request a tester needs to see, in the
// order the modules made them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace vk::host {

class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}
  // Writes {"frame": frame, "module": module, "request": request, ...fields}.
  void Write(int64_t frame, const std::string& module, const char* request,
             const nlohmann::ordered_json& fields);

 private:
  std::ostream& out_;
};

}  // namespace vk::host
