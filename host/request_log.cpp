#include "request_log.h"

namespace vk::host {

void RequestLog::Write(int64_t frame, const std::string& module, const char* request,
                       const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  line["frame"] = frame;
  line["module"] = module;
  line["request"] = request;
  for (const auto& [key, value] : fields.items()) line[key] = value;
  out_ << line.dump() << '\n';
}

}  // namespace vk::host
