// `voltkit render --summary`: the request log read back as one short table, a row per module: the
// frames it slept and woke at, its output pins' status changes, and the requests the host refused it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vk::host {

class LogSummary {
 public:
  // The modules in the patch's order: each gets a row, also one that made no request.
  explicit LogSummary(const std::vector<std::string>& modules);

  // One log line, standing for `count` identical requests made in a row.
  void Add(const nlohmann::ordered_json& line, int64_t count);
  void Print(std::ostream& out) const;

 private:
  struct PinStatuses {
    std::string pin;
    nlohmann::ordered_json last;                           // the last status name announced
    std::vector<std::pair<std::string, int64_t>> changes;  // status name, time stamp
  };
  struct Row {
    std::string module;
    std::vector<int64_t> slept;
    std::vector<int64_t> woke;
    std::vector<PinStatuses> pins;
    int64_t refused = 0;
    std::string first_refusal;
  };
  Row& RowOf(const std::string& module);

  std::vector<Row> rows_;
};

}  // namespace vk::host
