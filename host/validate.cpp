#include "host/validate.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_finder.h"
#include "host/module_library.h"
#include "host/path_text.h"
#include "host/validate_checks.h"
#include "host/validate_child.h"

namespace vk::host {
namespace {

// Modules whose output is defined to differ from run to run, or from one tiling to another, and the
// checks that cannot hold for them.
struct Exception {
  const char* module_id;
  const char* checks[4];
  const char* reason;
};
constexpr Exception kExceptions[] = {
    {"TQGranulator 1.1+",
     {"determinism", "tiling"},
     "grains are scattered by a generator seeded from the clock"},
    {"WNX Volts2Hz",
     {"input-classes", nullptr},
     "its output is 2 to the power of its input: past 128 V it is infinite"},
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
    for (auto* group : {&BasicValidateChecks, &SignalValidateChecks, &RealtimeValidateChecks, &AbiValidateChecks}) {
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

int Validate(const ValidateOptions& options, std::ostream& out) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  int failed = 0;
  int passed = 0;
  int skipped = 0;
  const std::filesystem::path scratch = std::filesystem::temp_directory_path();
  for (const std::string& name : options.modules) {
    const std::filesystem::path module = FindModule(name, options.modules_folder);
    const std::string id = ModuleId(module);
    const std::string file = PathText(module.filename());
    for (const ValidateCheck& check : Checks()) {
      if (!options.only.empty() && options.only != check.name) continue;
      const char* reason = check.unavailable != nullptr ? check.unavailable : ExceptionFor(id, check.name);
      if (reason != nullptr) {
        ++skipped;
        if (options.json) {
          results.push_back(
              {{"module", file}, {"check", check.name}, {"result", "skip"}, {"message", reason}});
        } else {
          out << "SKIP " << file << ' ' << check.name << ": " << reason << '\n';
        }
        continue;
      }
      const std::filesystem::path answer =
          scratch / ("voltkit-validate-" + std::to_string(std::random_device{}()) + ".txt");
      const ChildResult child =
          RunChild(options.program,
                   {"validate-check", check.name, PathText(module), std::to_string(options.seed),
                    std::to_string(options.level), PathText(answer)},
                   options.deadline_seconds);
      std::string message;
      {
        std::ifstream in(answer, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        message = text.str();
      }
      std::error_code ec;
      std::filesystem::remove(answer, ec);
      if (child.timed_out) {
        message = "no answer within " + std::to_string(static_cast<int>(options.deadline_seconds)) + " s";
      } else if (child.crashed) {
        message = "crashed (" + std::to_string(child.status) + ")";
      } else if (child.status != 0 && message.empty()) {
        message = "crashed: exit status " + std::to_string(child.status) + " with no answer";
      }
      const bool ok = child.status == 0 && !child.timed_out && !child.crashed;
      if (std::string why; !ok && !child.timed_out && !child.crashed && IsSkipped(message, why)) {
        ++skipped;
        if (options.json) {
          results.push_back({{"module", file}, {"check", check.name}, {"result", "skip"}, {"message", why}});
        } else {
          out << "SKIP " << file << ' ' << check.name << ": " << why << '\n' << std::flush;
        }
        continue;
      }
      ok ? ++passed : ++failed;
      if (options.json) {
        nlohmann::ordered_json r{{"module", file}, {"check", check.name}, {"result", ok ? "pass" : "fail"}};
        if (!ok) {
          r["message"] = message;
          r["seed"] = options.seed;
        }
        results.push_back(r);
      } else {
        out << (ok ? "PASS " : "FAIL ") << file << ' ' << check.name;
        if (!ok)
          out << ": " << message << " (replay: --seed " << options.seed << " --check " << check.name << ')';
        out << '\n' << std::flush;
      }
    }
  }
  if (options.json) {
    out << results.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace vk::host
