#include "host/render_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "host/interrupt.h"
#include "host/render_report.h"
#include "host/validate/validate_child.h"

namespace vk::host {
namespace {

// A render runs as long as it needs: the deadline is only there for the channel's sake (about 11 days).
constexpr double kRenderDeadlineSeconds = 1.0e6;

// The channel's texts speak of a check's process; here it is a render's.
std::string RenderWords(std::string text) {
  const std::string check = "check's process";
  for (size_t at = text.find(check); at != std::string::npos; at = text.find(check, at))
    text.replace(at, check.size(), "render's process");
  return text;
}

}  // namespace

std::vector<BatchResult> RenderBatch(const std::filesystem::path& program,
                                     const std::vector<std::vector<std::string>>& runs, int jobs,
                                     const std::function<void(size_t done)>& progress) {
  std::vector<BatchResult> results(runs.size());
  const std::string token = NewVerdictToken();
  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;
  std::atomic<size_t> next{0};
  // A signal (Ctrl-C) reaches every patch's process, which stops and cleans up after itself; this one
  // waits for them to end and reports them.
  const InterruptGuard interrupt_guard;
  std::vector<std::thread> workers;
  const size_t count = std::min(static_cast<size_t>(std::max(jobs, 1)), runs.size());
  for (size_t w = 0; w < count; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < runs.size();) {
        std::vector<std::string> args{"render-patch"};
        args.insert(args.end(), runs[i].begin(), runs[i].end());
        BatchResult result;
        try {
          const Verdict verdict = RunCheckChild(program, args, token, kRenderDeadlineSeconds);
          if (verdict.kind == VerdictKind::kPass) {
            result.report = RenderReportFromJson(nlohmann::json::parse(verdict.text));
          } else {
            result.error = RenderWords(verdict.text);
          }
        } catch (const std::exception& e) {
          result.report.reset();
          result.error = RenderWords(e.what());
        }
        const std::lock_guard lock(mutex);
        results[i] = std::move(result);
        ++done;
        finished.notify_all();
      }
    });
  }
  for (;;) {
    std::unique_lock lock(mutex);
    // The wait only paces the progress line: every result is counted when it comes in.
    finished.wait_for(lock, std::chrono::milliseconds(250));
    const size_t now = done;
    lock.unlock();
    if (progress) progress(now);
    if (now == runs.size()) break;
  }
  for (std::thread& worker : workers) worker.join();
  return results;
}

int RenderPatchChild(const RenderOptions& options, const std::string& channel, const std::string& token) {
  VerdictChannel verdicts(channel, token);  // before any module is loaded
  try {
    const std::string report =
        RenderReportJson(Render(options)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return verdicts.Give({VerdictKind::kPass, report});
  } catch (const std::exception& e) {
    return verdicts.Give({VerdictKind::kFail, e.what()});
  }
}

}  // namespace vk::host
