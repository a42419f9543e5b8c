#include "host/validate.h"

#include <algorithm>
#include <atomic>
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
#include "host/private_folder.h"
#include "host/validate_checks.h"
#include "host/validate_child.h"

namespace vk::host {
namespace {

// Modules whose output is defined to differ from run to run, or from one tiling to another, and the
// checks that cannot hold for them.
struct Exception {
  const char* module_id;
  const char* checks[8];
  const char* reason;
};
constexpr Exception kExceptions[] = {
    {"TQGranulator 1.1+",
     {"determinism", "tiling", "instances", "pin-counts", "events"},
     "grains are scattered by a generator seeded from the clock"},
    {"WNX Volts2Hz",
     {"input-classes", "parameters", "connections"},
     "its output is 2 to the power of its input (and of its A4 voltage): past 128 V it is infinite, and "
     "fed back it grows without bound"},
    // The filters read their controls at the start of every process call: their output is defined per
    // call, so other call sizes give other (equally valid) control steps.
    {"YOX DBV", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
    {"YOX AllPass", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
    {"YOX Vocoder", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
    // The text list does no audio work; its pin handlers, run as events, share one lock with its refresh
    // thread and do the list's file work under it, as the module is defined to.
    {"quillon TQ_TextList 2.0+",
     {"realtime", nullptr},
     "its pin handlers take the lock it shares with its refresh thread (it does no audio work)"},
};

const char* ExceptionFor(const std::string& id, const std::string& check) {
  for (const Exception& e : kExceptions) {
    if (id != e.module_id) continue;
    for (const char* c : e.checks) {
      if (c != nullptr && check == c) return e.reason;
    }
  }
  return nullptr;
}

std::string ModuleId(const std::filesystem::path& module) {
  try {
    std::string error;
    const auto library = ModuleLibrary::Load(module, error);
    return library != nullptr ? Describe(*library).id : std::string();
  } catch (const HostError&) {
    return {};
  }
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

std::string RunValidateCheck(const std::string& check, const std::filesystem::path& module, uint32_t seed,
                             int level) {
  QuietCrashes();
  try {
    // Loaded for the whole check, as a host keeps a library while it opens and closes its objects:
    // what one object leaves in the library's static data reaches the next.
    std::string error;
    const auto library = ModuleLibrary::Load(module, error);
    for (const ValidateCheck& c : Checks()) {
      if (check == c.name) return c.routine(ValidateContext{module, seed, level});
    }
    return "no check named \"" + check + "\"";
  } catch (const std::exception& e) {
    return e.what();
  }
}

namespace {

// One check of one module: skipped with a reason, or run in a child process.
struct Task {
  std::filesystem::path module;
  std::string file;
  const char* check;
  const char* skip;  // the exception's reason, or why this build cannot run the check, or null
  bool ok = true;
  std::string message;
};

// Runs the check in a child process and reads its answer from a file in `folder` (this run's own) named
// after the task's place, so tasks running at once never share one.
void RunTask(const ValidateOptions& options, Task& task, const std::filesystem::path& folder, size_t place) {
  const std::filesystem::path answer = folder / ("answer-" + std::to_string(place) + ".txt");
  const ChildResult child =
      RunChild(options.program,
               {"validate-check", task.check, PathText(task.module), std::to_string(options.seed),
                std::to_string(options.level), PathText(answer)},
               options.deadline_seconds);
  {
    std::ifstream in(answer, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    task.message = text.str();
  }
  std::error_code ec;
  std::filesystem::remove(answer, ec);
  if (child.timed_out) {
    task.message = "no answer within " + std::to_string(static_cast<int>(options.deadline_seconds)) + " s";
  } else if (child.crashed) {
    task.message = "crashed (" + std::to_string(child.status) + ")";
  } else if (child.status != 0 && task.message.empty()) {
    task.message = "crashed: exit status " + std::to_string(child.status) + " with no answer";
  }
  task.ok = child.status == 0 && !child.timed_out && !child.crashed;
}

}  // namespace

int Validate(const ValidateOptions& options, std::ostream& out) {
  std::vector<Task> tasks;
  for (const std::string& name : options.modules) {
    const std::filesystem::path module = FindModule(name, options.modules_folder);
    const std::string id = ModuleId(module);
    for (const ValidateCheck& check : Checks()) {
      if (!options.only.empty() && options.only != check.name) continue;
      tasks.push_back(Task{module,
                           PathText(module.filename()),
                           check.name,
                           check.unavailable != nullptr ? check.unavailable : ExceptionFor(id, check.name),
                           true,
                           {}});
    }
  }
  // The checks run in parallel, each in its own process; their results are written in order as the
  // earlier ones are in.
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done(tasks.size(), 0);
  std::atomic<size_t> next{0};
  const PrivateFolder answers("voltkit-validate");  // the children's answer files
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const size_t jobs = static_cast<size_t>(options.jobs > 0 ? options.jobs : std::max(cores, 1));
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  for (size_t w = 0; w < std::min(jobs, tasks.size()); ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < tasks.size();) {
        try {
          if (tasks[i].skip == nullptr) RunTask(options, tasks[i], answers.Path(), i);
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
    if (task.skip != nullptr) {
      ++skipped;
      if (options.json) {
        results.push_back(
            {{"module", task.file}, {"check", task.check}, {"result", "skip"}, {"message", task.skip}});
      } else {
        out << "SKIP " << task.file << ' ' << task.check << ": " << task.skip << '\n';
      }
      continue;
    }
    task.ok ? ++passed : ++failed;
    if (options.json) {
      nlohmann::ordered_json r{
          {"module", task.file}, {"check", task.check}, {"result", task.ok ? "pass" : "fail"}};
      if (!task.ok) {
        r["message"] = task.message;
        r["seed"] = options.seed;
      }
      results.push_back(r);
    } else {
      out << (task.ok ? "PASS " : "FAIL ") << task.file << ' ' << task.check;
      if (!task.ok)
        out << ": " << task.message << " (replay: --seed " << options.seed << " --check " << task.check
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
