#include "host/validate/validate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_finder.h"
#include "host/module_library.h"
#include "host/path_text.h"
#include "host/validate/validate_checks.h"
#include "host/validate/validate_child.h"

namespace vk::host {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The reason the skips give for `check` on `module`, or null.
const char* SkipFor(const std::vector<ValidateSkip>& skips, const std::filesystem::path& module,
                    const std::string& check) {
  const std::string stem = Lower(PathText(module.stem()));
  const std::string file = Lower(PathText(module.filename()));
  for (const ValidateSkip& skip : skips) {
    if (skip.check != check) continue;
    const std::string name = Lower(skip.module);
    if (name == stem || name == file) return skip.reason.c_str();
  }
  return nullptr;
}

// Every check, group after group, in the order they run.
const std::vector<ValidateCheck>& Checks() {
  static const std::vector<ValidateCheck> all = [] {
    std::vector<ValidateCheck> list;
    for (auto* group : {&BasicValidateChecks, &SignalValidateChecks, &RealtimeValidateChecks,
                        &AbiValidateChecks, &ContractValidateChecks}) {
      for (const ValidateCheck& check : group()) list.push_back(check);
    }
    return list;
  }();
  return all;
}

}  // namespace

const std::vector<std::string>& ValidateCheckNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const ValidateCheck& check : Checks()) n.emplace_back(check.name);
    return n;
  }();
  return names;
}

namespace {

// A skip as given, or a HostError for one of no known check, of no module, or without a reason.
ValidateSkip CheckedSkip(ValidateSkip skip) {
  const auto& names = ValidateCheckNames();
  if (std::find(names.begin(), names.end(), skip.check) == names.end())
    throw HostError("a skip names no check of validate: \"" + skip.check + "\"");
  if (skip.module.empty()) throw HostError("a skip of " + skip.check + " names no module");
  if (skip.reason.find_first_not_of(" \t") == std::string::npos)
    throw HostError("the skip of " + skip.check + " on " + skip.module + " gives no reason");
  return skip;
}

}  // namespace

ValidateSkip ParseValidateSkip(const std::string& text) {
  const size_t first = text.find(':');
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) throw HostError("--skip takes CHECK:MODULE:REASON, not \"" + text + "\"");
  return CheckedSkip(
      {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)});
}

std::vector<ValidateSkip> ReadValidateSkips(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HostError("cannot read the skip file " + PathText(file));
  const std::string where = "the skip file " + PathText(file);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw HostError(where + " is not JSON: " + e.what());
  }
  if (!json.is_array()) throw HostError(where + " holds no array of skips");
  std::vector<ValidateSkip> skips;
  for (const nlohmann::json& entry : json) {
    if (!entry.is_object() || !entry.contains("module") || !entry["module"].is_string() ||
        !entry.contains("checks") || !entry["checks"].is_array())
      throw HostError(where + ": every skip is {\"module\", \"checks\", \"reason\"}");
    const std::string module = entry["module"];
    if (!entry.contains("reason") || !entry["reason"].is_string())
      throw HostError(where + ": the skip of " + module + " gives no reason");
    if (entry["checks"].empty()) throw HostError(where + ": the skip of " + module + " names no check");
    for (const nlohmann::json& check : entry["checks"]) {
      if (!check.is_string())
        throw HostError(where + ": the skip of " + module + " names a check that is no text");
      skips.push_back(CheckedSkip({check.get<std::string>(), module, entry["reason"].get<std::string>()}));
    }
  }
  return skips;
}

Verdict RunValidateCheck(const std::string& check, const std::filesystem::path& module, uint32_t seed,
                         int level) {
  QuietCrashes();
  try {
    const ValidateCheck* found = nullptr;
    for (const ValidateCheck& c : Checks()) {
      if (check == c.name) found = &c;
    }
    if (found == nullptr) return {VerdictKind::kFail, "no check named \"" + check + "\""};
    if (found->unavailable != nullptr) return {VerdictKind::kSkip, found->unavailable};
    // Loaded for the whole check, as a host keeps a library while it opens and closes its objects:
    // what one object leaves in the library's static data reaches the next. Unloaded before the verdict
    // is given, so what the library does as it goes is part of the check.
    std::string failure;
    {
      std::string error;
      const auto library = ModuleLibrary::Load(module, error);
      failure = found->routine(ValidateContext{module, seed, level});
    }
    return failure.empty() ? Verdict{VerdictKind::kPass, {}} : Verdict{VerdictKind::kFail, failure};
  } catch (const std::exception& e) {
    return {VerdictKind::kFail, e.what()};
  }
}

namespace {

// One check of one module: skipped with a reason, or run in a child process.
struct Task {
  std::filesystem::path module;
  std::string file;
  const char* check;
  const char* skip;  // why this build cannot run the check, or the skip's reason, or null
  Verdict verdict;
};

// Runs the check in a child process, which gives its verdict on a channel of its own with `token`.
void RunTask(const ValidateOptions& options, Task& task, const std::string& token) {
  task.verdict = RunCheckChild(options.program,
                               {"validate-check", task.check, PathText(task.module),
                                std::to_string(options.seed), std::to_string(options.level)},
                               token, options.deadline_seconds);
}

// The skip of a module's other checks once its load check failed: each would fail the same way.
constexpr const char* kNotLoaded = "not run: the library did not load (see its load check)";

}  // namespace

int Validate(const ValidateOptions& options, std::ostream& out) {
  // Libraries of the other build would each fail every check: one message says why.
  size_t other_build = 0;
  for (const std::string& name : options.modules)
    other_build += IsModulePath(name) && IsOtherBuildModule(PathFromUtf8(name)) ? 1 : 0;
  if (other_build > 0) throw HostError(OtherBuildHint(other_build));
  std::vector<Task> tasks;
  for (const std::string& name : options.modules) {
    const std::filesystem::path module = FindModule(name, options.modules_folder);
    for (const ValidateCheck& check : Checks()) {
      if (!options.only.empty() && options.only != check.name) continue;
      tasks.push_back(
          Task{module,
               PathText(module.filename()),
               check.name,
               check.unavailable != nullptr ? check.unavailable : SkipFor(options.skips, module, check.name),
               {}});
    }
  }
  // The checks run in parallel, each in its own process; their results are written in order as the
  // earlier ones are in.
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done(tasks.size(), 0);
  std::atomic<size_t> next{0};
  const std::string token = NewVerdictToken();
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const size_t jobs = static_cast<size_t>(options.jobs > 0 ? options.jobs : std::max(cores, 1));
  // Every module's load check runs first, and the module's other checks only once it passed: the
  // lines still come out in the tasks' order.
  std::vector<size_t> order;
  std::vector<size_t> load_of(tasks.size(), tasks.size());  // the task of the module's load check
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (std::string(tasks[i].check) == "load") order.push_back(i);
    for (size_t j = i; j-- > 0 && tasks[j].module == tasks[i].module && load_of[i] == tasks.size();) {
      if (std::string(tasks[j].check) == "load") load_of[i] = j;
    }
  }
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (std::string(tasks[i].check) != "load") order.push_back(i);
  }
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  for (size_t w = 0; w < std::min(jobs, tasks.size()); ++w) {
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < tasks.size();) {
        const size_t i = order[k];
        try {
          if (const size_t load = load_of[i]; load < tasks.size() && tasks[i].skip == nullptr) {
            // Taken before this one, so it is running or done.
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[load] != 0 || failure != nullptr; });
            const Task& loaded = tasks[load];
            if (loaded.skip == nullptr && loaded.verdict.kind == VerdictKind::kFail)
              tasks[i].skip = kNotLoaded;
          }
          if (tasks[i].skip == nullptr) RunTask(options, tasks[i], token);
        } catch (...) {
          const std::lock_guard lock(mutex);
          if (!failure) failure = std::current_exception();
          next = tasks.size();
        }
        const std::lock_guard lock(mutex);
        done[i] = 1;
        finished.notify_all();
      }
    });
  }
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  int failed = 0;
  int passed = 0;
  int skipped = 0;
  for (size_t i = 0; i < tasks.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0 || failure != nullptr; });
      if (done[i] == 0) break;
    }
    const Task& task = tasks[i];
    // Skipped here, for a listed skip or a check this build cannot run, or by the child's own verdict.
    const bool skip = task.skip != nullptr || task.verdict.kind == VerdictKind::kSkip;
    if (skip) {
      const std::string why = task.skip != nullptr ? task.skip : task.verdict.text;
      ++skipped;
      if (options.json) {
        results.push_back(
            {{"module", task.file}, {"check", task.check}, {"result", "skip"}, {"message", why}});
      } else {
        out << "SKIP " << task.file << ' ' << task.check << ": " << why << '\n';
      }
      continue;
    }
    const bool ok = task.verdict.kind == VerdictKind::kPass;
    ok ? ++passed : ++failed;
    if (options.json) {
      nlohmann::ordered_json r{
          {"module", task.file}, {"check", task.check}, {"result", ok ? "pass" : "fail"}};
      if (!ok) {
        r["message"] = task.verdict.text;
        r["seed"] = options.seed;
      }
      results.push_back(r);
    } else {
      out << (ok ? "PASS " : "FAIL ") << task.file << ' ' << task.check;
      if (!ok)
        out << ": " << task.verdict.text << " (replay: --seed " << options.seed << " --check " << task.check
            << ')';
      out << '\n' << std::flush;
    }
  }
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  if (options.json) {
    out << results.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace vk::host
