#include "host/cli.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "host/description_json.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_finder.h"
#include "host/paint.h"
#include "host/path_text.h"
#include "host/render.h"
#include "host/validate.h"

namespace vk::host {
namespace {

constexpr const char* kUsage =
    "usage: voltkit --version\n"
    "       voltkit list [DIR]\n"
    "       voltkit info MODULE [--modules DIR]\n"
    "       voltkit render PATCH.json [--frames N] [--rate HZ] [--block N] [--out DIR] [--log FILE]\n"
    "                                 [--modules DIR] [--allow-folder DIR] [--disk-budget BYTES]\n"
    "                                 [--paint-budget PIXELS] [--memory-budget BYTES] [--lenient]\n"
    "                                 [--strict-events] [--foreign-host ANSWER] [--summary]\n"
    "       voltkit paint PATCH.json --module ID --out PANEL.png [--frame N] [--size WxH] [--modules DIR]\n"
    "                                [--allow-folder DIR] [--paint-budget PIXELS] [--lenient]\n"
    "       voltkit validate MODULE... [--seed N] [--level 1..10] [--check NAME] [--jobs N] [--json]\n"
    "                        [--modules DIR] [--skip CHECK:MODULE:REASON] [--skip-file FILE.json]\n"
    "MODULE is a library path (with a folder separator: ./lib.so) or a library's file name with or without\n"
    "its extension, looked up without regard to case in the modules folder (default: $VOLTKIT_MODULES,\n"
    "else this build's modules). --allow-folder may be given several times.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits arguments into positional ones, --options with one value each and --flags without one.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;

  Arguments(const std::vector<std::string>& args, size_t first, std::initializer_list<const char*> known,
            std::initializer_list<const char*> known_flags = {}) {
    for (size_t i = first; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        positional.push_back(a);
        continue;
      }
      bool flag = false;
      for (const char* k : known_flags) flag = flag || a == k;
      if (flag) {
        flags.push_back(a);
        continue;
      }
      bool found = false;
      for (const char* k : known) found = found || a == k;
      if (!found) throw UsageError("unknown option " + a);
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      options.emplace_back(a, args[++i]);
    }
  }
  bool Has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
  std::vector<std::string> GetAll(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, v] : options) {
      if (key == name) values.push_back(v);
    }
    return values;
  }
  std::optional<std::string> Get(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& [key, v] : options) {
      if (key == name) value = v;
    }
    return value;
  }
};

int64_t Integer(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') throw HostError(option + " takes an integer, not \"" + text + "\"");
  return value;
}

double Number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw HostError(option + " takes a number, not \"" + text + "\"");
  return value;
}

std::filesystem::path ModulesFolder(const Arguments& a) {
  const std::optional<std::string> folder = a.Get("--modules");
  return folder ? PathFromUtf8(*folder) : DefaultModulesFolder();
}

ModuleDescription DescribeFile(const std::filesystem::path& path) {
  std::string error;
  auto library = ModuleLibrary::Load(path, error);
  if (library == nullptr) throw HostError(error);
  return Describe(*library);
}

int List(const Arguments& a, std::ostream& out, std::ostream& err) {
  if (a.positional.size() > 1) throw UsageError("list takes one folder at most");
  const std::filesystem::path folder =
      a.positional.empty() ? DefaultModulesFolder() : PathFromUtf8(a.positional[0]);
  int status = 0;
  out << "file\tname\tid\tsdk_version\tgeneration\thas_gui\n";
  for (const auto& file : ListModuleFiles(folder)) {
    try {
      const ModuleDescription d = DescribeFile(file);
      out << ShownText(d.file) << '\t' << ShownText(d.name) << '\t' << ShownText(d.id) << '\t'
          << d.sdk_version << '\t' << d.generation << '\t' << (d.has_gui ? "yes" : "no") << '\n';
    } catch (const HostError& e) {
      err << "voltkit: " << ShownText(e.what()) << '\n';
      status = 2;  // the others are still listed
    }
  }
  return status;
}

int Info(const Arguments& a, std::ostream& out) {
  if (a.positional.size() != 1) throw UsageError("info takes one MODULE");
  const std::filesystem::path folder = ModulesFolder(a);
  nlohmann::ordered_json json = {{"voltkit_version", VK_VERSION}};  // the host's; the module's own after
  json.update(DescriptionJson(DescribeFile(FindModule(a.positional[0], folder))));
  // Module texts are 8-bit in the module's own code page: bytes that are not UTF-8 show as U+FFFD.
  out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return 0;
}

int RenderCommand(const Arguments& a, std::ostream& out) {
  if (a.positional.size() != 1) throw UsageError("render takes one PATCH.json");
  RenderOptions options;
  options.patch = PathFromUtf8(a.positional[0]);
  if (auto v = a.Get("--frames")) options.frames = Integer("--frames", *v);
  if (auto v = a.Get("--rate")) options.sample_rate = Number("--rate", *v);
  if (auto v = a.Get("--block")) options.block_size = Integer("--block", *v);
  if (auto v = a.Get("--out")) options.out_dir = PathFromUtf8(*v);
  if (auto v = a.Get("--log")) options.log = PathFromUtf8(*v);
  for (const std::string& folder : a.GetAll("--allow-folder"))
    options.allow_folders.push_back(PathFromUtf8(folder));
  if (auto v = a.Get("--disk-budget")) options.disk_budget = BudgetValue("--disk-budget", *v);
  if (auto v = a.Get("--paint-budget")) options.paint_budget = BudgetValue("--paint-budget", *v);
  if (auto v = a.Get("--memory-budget")) options.memory_budget = BudgetValue("--memory-budget", *v);
  if (auto v = a.Get("--foreign-host")) options.foreign_answer = Integer("--foreign-host", *v);
  options.modules_folder = ModulesFolder(a);
  options.lenient = a.Has("--lenient");
  options.strict_events = a.Has("--strict-events");
  if (a.Has("--summary")) options.summary = &out;
  Render(options);
  return 0;
}

int PaintCommand(const Arguments& a) {
  if (a.positional.size() != 1) throw UsageError("paint takes one PATCH.json");
  PaintOptions options;
  options.patch = PathFromUtf8(a.positional[0]);
  const std::optional<std::string> module = a.Get("--module");
  if (!module) throw UsageError("paint needs --module ID");
  options.module = *module;
  const std::optional<std::string> out = a.Get("--out");
  if (!out) throw UsageError("paint needs --out FILE");
  options.out = PathFromUtf8(*out);
  if (auto v = a.Get("--frame")) options.frame = Integer("--frame", *v);
  if (auto v = a.Get("--size")) {
    const size_t x = v->find('x');
    if (x == std::string::npos) throw HostError("--size takes WIDTHxHEIGHT, not \"" + *v + "\"");
    options.width = Integer("--size", v->substr(0, x));
    options.height = Integer("--size", v->substr(x + 1));
  }
  for (const std::string& folder : a.GetAll("--allow-folder"))
    options.allow_folders.push_back(PathFromUtf8(folder));
  if (auto v = a.Get("--paint-budget")) options.paint_budget = BudgetValue("--paint-budget", *v);
  options.modules_folder = ModulesFolder(a);
  options.lenient = a.Has("--lenient");
  Paint(options);
  return 0;
}

int ValidateCommand(const Arguments& a, std::ostream& out) {
  if (a.positional.empty()) throw UsageError("validate takes one MODULE or more");
  ValidateOptions options;
  options.modules = a.positional;
  options.modules_folder = ModulesFolder(a);
  if (auto v = a.Get("--seed")) {
    const int64_t seed = Integer("--seed", *v);
    if (seed < 0 || seed > UINT32_MAX) throw HostError("--seed takes 0 to 4294967295, not " + *v);
    options.seed = static_cast<uint32_t>(seed);
  }
  if (auto v = a.Get("--level")) {
    const int64_t level = Integer("--level", *v);
    if (level < 1 || level > 10) throw HostError("--level takes 1 to 10, not " + *v);
    options.level = static_cast<int>(level);
  }
  if (auto v = a.Get("--check")) {
    const auto& names = ValidateCheckNames();
    if (std::find(names.begin(), names.end(), *v) == names.end())
      throw HostError("no check named \"" + *v + "\"");
    options.only = *v;
  }
  if (auto v = a.Get("--jobs")) {
    const int64_t jobs = Integer("--jobs", *v);
    if (jobs < 1 || jobs > 256) throw HostError("--jobs takes 1 to 256, not " + *v);
    options.jobs = static_cast<int>(jobs);
  }
  for (const auto& [key, value] : a.options) {
    if (key == "--skip") options.skips.push_back(ParseValidateSkip(value));
    if (key == "--skip-file") {
      for (ValidateSkip& skip : ReadValidateSkips(PathFromUtf8(value)))
        options.skips.push_back(std::move(skip));
    }
  }
  options.json = a.Has("--json");
  return Validate(options, out);
}

// The child side of validate: validate-check CHECK MODULE SEED LEVEL CHANNEL TOKEN. The verdict goes to
// the channel validate made for it (host/validate_child.h); the exit status is 0 once it is given.
int ValidateCheckCommand(const std::vector<std::string>& args) {
  if (args.size() != 7) throw UsageError("validate-check is run by validate");
  VerdictChannel channel(args[5], args[6]);  // before the module is loaded
  return channel.Give(RunValidateCheck(args[1], PathFromUtf8(args[2]),
                                       static_cast<uint32_t>(std::stoul(args[3])), std::stoi(args[4])));
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty() || args[0] == "--help" || args[0] == "help") {
      (args.empty() ? err : out) << kUsage;
      return args.empty() ? 2 : 0;
    }
    if (args[0] == "--version") {
      out << "voltkit " << VK_VERSION << '\n';
      return 0;
    }
    const std::string& command = args[0];
    if (command == "list") return List(Arguments(args, 1, {}), out, err);
    if (command == "info") return Info(Arguments(args, 1, {"--modules"}), out);
    if (command == "render") {
      return RenderCommand(
          Arguments(args, 1,
                    {"--frames", "--rate", "--block", "--out", "--log", "--modules", "--allow-folder",
                     "--disk-budget", "--paint-budget", "--memory-budget", "--foreign-host"},
                    {"--lenient", "--strict-events", "--summary"}),
          out);
    }
    if (command == "paint") {
      return PaintCommand(Arguments(
          args, 1,
          {"--module", "--out", "--frame", "--size", "--modules", "--allow-folder", "--paint-budget"},
          {"--lenient"}));
    }
    if (command == "validate") {
      return ValidateCommand(
          Arguments(args, 1, {"--seed", "--level", "--check", "--modules", "--jobs", "--skip", "--skip-file"},
                    {"--json"}),
          out);
    }
    if (command == "validate-check") return ValidateCheckCommand(args);
    throw UsageError("unknown command \"" + command + "\"");
  } catch (const UsageError& e) {
    err << "voltkit: " << ShownText(e.what()) << '\n' << kUsage;
    return 2;
  } catch (const HostError& e) {
    err << "voltkit: " << ShownText(e.what()) << '\n';
    return 2;
  } catch (const std::exception& e) {
    err << "voltkit: " << ShownText(e.what()) << '\n';
    return 2;
  }
}

}  // namespace vk::host
