/*
 * Turns each request into a JSON line and holds it back until a different one or a flush comes, so
 * equal neighbours merge into one counted line.
 */
#include "host/request_log.h"

#include "host/log_summary.h"

namespace vk::host {

nlohmann::ordered_json StatusName(int32_t status) {
  switch (status) {
    case 0:
      return "static";
    case 1:
      return "changed";
    case 2:
      return "run";
    default:
      return nullptr;
  }
}

void RequestLog::Write(int64_t frame, const std::string& module, const char* request,
                       const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  line["frame"] = frame;
  line["module"] = module;
  line["request"] = request;
  for (const auto& [key, value] : fields.items()) line[key] = value;
  // Pin names are 8-bit texts of the module: bytes that are not UTF-8 show as U+FFFD instead of throwing.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The text includes the frame, so the same request at a later frame starts a new line.
  if (repeat_ > 0 && text == held_text_) {
    ++repeat_;
    return;
  }
  Flush();
  held_ = std::move(line);
  held_text_ = std::move(text);
  repeat_ = 1;
}

void RequestLog::Flush() {
  if (repeat_ == 0) return;
  // Runs before "repeat" is added to held_, so the summary gets the count only as an argument.
  if (summary_ != nullptr) summary_->Add(held_, repeat_);
  if (out_ != nullptr) {
    if (repeat_ == 1) {
      *out_ << held_text_ << '\n';
    } else {
      held_["repeat"] = repeat_;
      *out_ << held_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    }
  }
  // held_text_ stays filled; the zero alone stops a second flush from writing it again.
  repeat_ = 0;
}

}  // namespace vk::host
