// The --log output: one JSON object per line for every host request a tester needs to see, in the
// order the modules made them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace vk::host {

class LogSummary;

// "static", "changed" or "run" for an output status (0, 1, 2); null for any other number.
nlohmann::ordered_json StatusName(int32_t status);

class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(&out) {}
  // Either may be null: no file, or no summary.
  RequestLog(std::ostream* out, LogSummary* summary) : out_(out), summary_(summary) {}
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog() { Flush(); }

  // Writes {"frame": frame, "module": module, "request": request, ...fields}. A line equal to the one
  // before it is not written again: the one line gets "repeat": N, the number made in a row.
  void Write(int64_t frame, const std::string& module, const char* request,
             const nlohmann::ordered_json& fields);
  // Writes the line held back for its repeats. Done before the log is closed or read.
  void Flush();

 private:
  std::ostream* out_;
  LogSummary* summary_ = nullptr;
  nlohmann::ordered_json held_;  // the last line, not written yet
  std::string held_text_;        // its text without "repeat"
  int64_t repeat_ = 0;           // how many times it was made in a row; 0: none held
};

}  // namespace vk::host
