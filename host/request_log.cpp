#include "host/request_log.h"

namespace vk::host {

void RequestLog::Write(int64_t frame, const std::string& module, const char* request,
                       const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  line["frame"] = frame;
  line["module"] = module;
  line["request"] = request;
  for (const auto& [key, value] : fields.items()) line[key] = value;
  // Pin names are 8-bit texts of the module: bytes that are not UTF-8 show as U+FFFD instead of throwing.
  out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace vk::host
