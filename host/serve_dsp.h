// Serves the requests the DSP objects of a running patch make through the host callback, by opcode:
// statuses, connection and clock queries, buffers, sleep, posted events, and the paths of text pins and
// of the module's own files. What is meant for the GUI side goes to the GUI request server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/request_log.h"
#include "host/scheduler.h"
#include "host/serve_gui.h"

namespace vk::host {

// How the host answers the requests whose results a module uses: truly, or as a hostile host would
// (voltkit validate's host-answers check). The effects stay the true ones either way.
enum class HostAnswers { kTrue, kZero, kHuge };

class DspRequestServer {
 public:
  // `folder` is where relative paths of text pins resolve; `end` is the render's length: events and
  // statuses for its end or later are not kept. `log` may be null. A late event (stamped before the
  // clock of the call in progress) is moved to that clock and reported in the log; under
  // `strict_events` it also fails the run (Failure).
  DspRequestServer(const Scheduler& scheduler, GuiRequestServer& gui, std::filesystem::path folder,
                   int64_t end, RequestLog* log, bool strict_events = false)
      : scheduler_(scheduler),
        gui_(gui),
        folder_(std::move(folder)),
        end_(end),
        log_(log),
        strict_events_(strict_events) {}

  // Why the run must stop (the first such rule broken), or empty.
  const std::string& Failure() const { return failure_; }
  // Notes why the run must stop, unless a reason is noted already.
  void Fail(std::string failure) {
    if (failure_.empty()) failure_ = std::move(failure);
  }

  // Request 14 answers the DSP pins plus `pin_count_delta` (at least 0); the answers of the other
  // requests are as `answers` says.
  void SetAnswers(HostAnswers answers, int32_t pin_count_delta) {
    answers_ = answers;
    pin_count_delta_ = pin_count_delta;
  }

  // Text pins may also name files inside `folder`, outside the patch's (one call per folder).
  void AllowFolder(std::filesystem::path folder) { allowed_.push_back(std::move(folder)); }

  intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

 private:
  intptr_t TrueAnswer(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr);
  intptr_t AnnounceStatus(Instance& instance, int32_t pin, int32_t status, int32_t time);
  intptr_t PostEvent(Instance& instance, const ModuleEvent* event);
  intptr_t ResolvePath(Instance& instance, int32_t pin, int32_t size, void* buffer);
  intptr_t ModuleFilePath(Instance& instance, int32_t index, int32_t size, void* buffer);

  bool Logging() const { return log_ != nullptr; }
  // The log's error text for a stamp before the current clock (empty when it is not late), noted as the
  // run's failure under strict events.
  std::string Late(const Instance& instance, int32_t time);
  void Log(const Instance& instance, const char* request, const nlohmann::ordered_json& fields);

  const Scheduler& scheduler_;
  GuiRequestServer& gui_;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> allowed_;
  int64_t end_;
  RequestLog* log_;
  bool strict_events_;
  HostAnswers answers_ = HostAnswers::kTrue;
  int32_t pin_count_delta_ = 0;
  std::string failure_;
  // The path refusals already told on stderr (requests may come from a module's own threads).
  std::mutex refusals_lock_;
  std::set<std::string> refusals_told_;
};

}  // namespace vk::host
