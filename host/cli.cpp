/*
 * Turns voltkit's command line into one call of the matching command and an exit status: 0 for
 * success, 2 for an error caught here, and for validate whatever its own call returns. The parser
 * fills one shared set of raw texts, and the chosen command converts and checks them before it
 * starts its work. Failures travel as exceptions to RunCli, which prints the message and, for a
 * usage error, the usage line of the command it names. Several patches are checked in this
 * process, then written out again as argument lists that come back through a hidden command in
 * processes of their own.
 */
#include "host/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "host/description_json.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_finder.h"
#include "host/paint.h"
#include "host/path_text.h"
#include "host/render.h"
#include "host/render_batch.h"
#include "host/render_report.h"
#include "host/validate/validate.h"

namespace vk::host {
namespace {

constexpr const char* kModuleNote =
    "MODULE is a library path (with a folder separator: ./lib.so) or a library's file name with or\n"
    "without its extension, looked up without regard to case in the modules folder (default:\n"
    "$VOLTKIT_MODULES, else this build's modules).\n";

// A usage error of `command` (empty: of voltkit itself): the message, then that command's usage line.
class UsageError : public std::runtime_error {
 public:
  UsageError(std::string command, const std::string& message)
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& Command() const { return command_; }

 private:
  // Looked up by Parser::Usage; a name that is no command, the empty one included, gets voltkit's
  // general usage line.
  std::string command_;
};

// Accepts the text only when strtoll stops at its terminating zero, so "12x" is refused at the x.
// The empty text needs its own test, because there the conversion stops at the terminator too. A
// number beyond 64 bits comes back as the nearest limit, which a range check such as the one in
// Jobs then refuses.
int64_t Integer(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') throw HostError(option + " takes an integer, not \"" + text + "\"");
  return value;
}

// The same whole-text rule as Integer, with strtod: "48e3" gives 48000, while "44100Hz" stops at
// the H and is refused.
double Number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw HostError(option + " takes a number, not \"" + text + "\"");
  return value;
}

// The range is checked on the 64-bit value, before the cast: 4294967297 narrowed to 32 bits first
// would pass as 1.
int Jobs(const std::string& text) {
  const int64_t jobs = Integer("--jobs", text);
  if (jobs < 1 || jobs > 256) throw HostError("--jobs takes 1 to 256, not " + text);
  return static_cast<int>(jobs);
}

std::filesystem::path ModulesFolder(const std::optional<std::string>& folder) {
  return folder ? PathFromUtf8(*folder) : DefaultModulesFolder();
}

// Turns the loader's null result and error text into a HostError, so that List can catch it for
// one file and go on, while in Info it ends the command.
ModuleDescription DescribeFile(const std::filesystem::path& path) {
  std::string error;
  auto library = ModuleLibrary::Load(path, error);
  if (library == nullptr) throw HostError(error);
  return Describe(*library);
}

// Each command's options as given: texts, converted and checked by the command itself, so that a bad
// value is refused with the same words whatever parsed it.
struct Given {
  using Text = std::optional<std::string>;
  // An empty optional means the option was not given. The commands then leave the matching field
  // of their options struct alone, so its default holds.
  Text modules;
  // Shared by the commands: a folder for list, patches for render and paint, libraries for info
  // and validate. This works because the parser accepts one command at most in a run.
  std::vector<std::string> positional;
  bool json = false;
  // render and paint
  Text out, frame, size, module, paint_budget;
  std::vector<std::string> allow_folders;
  bool lenient = false;
  // render
  Text frames, rate, block, log, disk_budget, memory_budget, foreign_host, jobs;
  bool strict_events = false, quiet = false, summary = false;
  // validate
  Text seed, level, check;
  std::vector<std::string> skips, skip_files;
};

// CLI11 keeps a reference to `into` and writes to it during the parse, so the Given behind it has
// to outlive the app.
CLI::Option* Text(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                  const std::string& value, const std::string& what) {
  // Given twice, the last one counts, as it always has.
  return app.add_option(name, into, what)
      ->type_name(value)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Switching extra arguments off also matters to HelpText::make_option_opts, which tests that
// setting to decide whether to drop the trailing dots from the help.
CLI::Option* Texts(CLI::App& app, const std::string& name, std::vector<std::string>& into,
                   const std::string& value, const std::string& what) {
  // One value after each use of the option: the next word is the patch or module again.
  return app.add_option(name, into, what)->type_name(value)->allow_extra_args(false);
}

void AddModules(CLI::App& app, Given& g) {
  Text(app, "--modules", g.modules, "DIR",
       "the modules folder (default: $VOLTKIT_MODULES, else the build's)");
}

void AddAllowFolder(CLI::App& app, Given& g) {
  Texts(app, "--allow-folder", g.allow_folders, "DIR",
        "a folder the patch may also name files in (may be given several times)");
}

// The options of `voltkit render`, one a line in its help. Another render option goes here, with the
// field it fills in Given, its conversion in MakeRenderOptions and, when each of several patches needs
// it, its place in PatchRunArguments.
void AddRenderOptions(CLI::App& render, Given& g) {
  // Bound both to the render command and to the bare parser of render-patch, so the words
  // PatchRunArguments writes are read back in the child by the same definitions.
  render.add_option("PATCH.json", g.positional, "the patch files to render")->type_name("")->required();
  Text(render, "--out", g.out, "DIR",
       "where the recorded files go (default: .; several patches: DIR/PATCH/)");
  Text(render, "--frames", g.frames, "N", "render N frames (overrides the patch's \"frames\")");
  Text(render, "--rate", g.rate, "HZ", "the sample rate (overrides the patch's \"sample_rate\")");
  Text(render, "--block", g.block, "N", "the block size, 1 to 65536 (overrides the patch's \"block_size\")");
  Text(render, "--log", g.log, "FILE", "write every request the modules make as JSON lines (one patch only)");
  AddModules(render, g);
  AddAllowFolder(render, g);
  Text(render, "--disk-budget", g.disk_budget, "BYTES", "what the records may write (default 8G; K, M, G)");
  Text(render, "--paint-budget", g.paint_budget, "PIXELS", "what the paint events may paint (default 4G)");
  Text(render, "--memory-budget", g.memory_budget, "BYTES", "what the audio buffers may take (default 2G)");
  render.add_flag("--lenient", g.lenient, "the gentler host of old: routines read at every call");
  render.add_flag("--strict-events", g.strict_events, "a late event fails the render");
  Text(render, "--foreign-host", g.foreign_host, "ANSWER",
       "play a host that is not ours: no requests of our own, ANSWER to unlisted GUI requests");
  render.add_flag("-q,--quiet", g.quiet, "print no line per written file (warnings and errors still)");
  render.add_flag("--summary", g.summary,
                  "print a row per module: when it slept and woke, its status changes, its refusals");
  Text(render, "--jobs", g.jobs, "N", "several patches: render N at once, each in its own process");
}

// The render of one patch as the options give it; `out` is where its records go.
RenderOptions MakeRenderOptions(const Given& g, const std::string& patch, const std::filesystem::path& out) {
  // Conversion stops with an exception at the first bad value. RenderMany counts on that when it
  // calls this for each patch only to have the options checked, and drops the result.
  RenderOptions options;
  options.patch = PathFromUtf8(patch);
  options.out_dir = out;
  if (g.frames) options.frames = Integer("--frames", *g.frames);
  if (g.rate) options.sample_rate = Number("--rate", *g.rate);
  if (g.block) options.block_size = Integer("--block", *g.block);
  if (g.log) options.log = PathFromUtf8(*g.log);
  for (const std::string& folder : g.allow_folders) options.allow_folders.push_back(PathFromUtf8(folder));
  if (g.disk_budget) options.disk_budget = BudgetValue("--disk-budget", *g.disk_budget);
  if (g.paint_budget) options.paint_budget = BudgetValue("--paint-budget", *g.paint_budget);
  if (g.memory_budget) options.memory_budget = BudgetValue("--memory-budget", *g.memory_budget);
  if (g.foreign_host) options.foreign_answer = Integer("--foreign-host", *g.foreign_host);
  options.modules_folder = ModulesFolder(g.modules);
  options.lenient = g.lenient;
  options.strict_events = g.strict_events;
  return options;
}

// The arguments of the render of one patch among several, for its own process.
std::vector<std::string> PatchRunArguments(const Given& g, const std::string& patch,
                                           const std::filesystem::path& out) {
  std::vector<std::string> args{patch, "--out", PathText(out)};
  // Four options are left out on purpose. --log and --summary were refused before this point,
  // --jobs concerns the parent alone, and --quiet is applied by the parent when it prints the
  // reports that come back.
  const std::pair<const char*, const Given::Text*> texts[] = {{"--frames", &g.frames},
                                                              {"--rate", &g.rate},
                                                              {"--block", &g.block},
                                                              {"--modules", &g.modules},
                                                              {"--disk-budget", &g.disk_budget},
                                                              {"--paint-budget", &g.paint_budget},
                                                              {"--memory-budget", &g.memory_budget},
                                                              {"--foreign-host", &g.foreign_host}};
  for (const auto& [name, value] : texts) {
    // An option that was not given is not passed on either, so the child falls back to the same
    // defaults as the parent's own check of the options.
    if (!*value) continue;
    args.push_back(name);
    args.push_back(**value);
  }
  // The option's name is repeated before each folder because Texts takes one value per use:
  // folders a and b become --allow-folder a --allow-folder b.
  for (const std::string& folder : g.allow_folders) {
    args.push_back("--allow-folder");
    args.push_back(folder);
  }
  if (g.lenient) args.push_back("--lenient");
  if (g.strict_events) args.push_back("--strict-events");
  return args;
}

std::string Lower(std::string text) {
  // The characters go through unsigned char because std::tolower is undefined for negative values,
  // which bytes of 0x80 and above are where char is signed. In the C locale only A to Z change, so
  // the other bytes of a UTF-8 name stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "\r" and a line that says how far a long render is, on a terminal only; wiped when it is done.
class ProgressLine {
 public:
  // The two-second wait in Show is counted from here, so the object is built right before the work
  // it reports on.
  ProgressLine(std::ostream& out, bool shown) : out_(out), shown_(shown), start_(Clock::now()) {}
  // Also runs when the work throws, so an error message starts on a wiped line. A width of 0 means
  // that nothing was drawn and there is nothing to wipe.
  ~ProgressLine() {
    if (width_ > 0) out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  }
  // A copy would wipe the terminal line a second time, possibly over text printed since.
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `last` lifts the 250 ms spacing but not the two-second wait. After a line drawn at 2.0 s, a
  // call at 2.1 s is dropped and one at 2.25 s is drawn, while a last call at 2.1 s is drawn at
  // once. Work that ends within two seconds shows nothing.
  void Show(const std::string& text, bool last) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // A render of a couple of seconds needs none; then a few updates a second at most.
    if (now - start_ < std::chrono::seconds(2) || (!last && now - shown_at_ < std::chrono::milliseconds(250)))
      return;
    shown_at_ = now;
    // A shorter text is padded with spaces over the rest of the longest one so far: after 40
    // characters, a text of 38 gets 2 spaces. width_ only grows, so the destructor wipes the
    // widest line drawn.
    out_ << '\r' << text << std::string(width_ > text.size() ? width_ - text.size() : 0, ' ') << std::flush;
    width_ = std::max(width_, text.size());
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point shown_at_{};
  size_t width_ = 0;
};

int List(const Given& g, std::ostream& out, std::ostream& err) {
  if (g.positional.size() > 1) throw UsageError("list", "list takes one folder at most");
  const std::filesystem::path folder =
      g.positional.empty() ? DefaultModulesFolder() : PathFromUtf8(g.positional[0]);
  const std::vector<std::filesystem::path> files = ListModuleFiles(folder);
  if (files.empty()) {
    // Asked only when the folder lists no module at all. If there are none for another build
    // either, the command goes on and prints just the header line, or an empty array with --json,
    // and returns 0.
    if (const size_t other = CountOtherBuildModules(folder); other > 0)
      throw HostError(PathText(folder) + ": " + OtherBuildHint(other));
  }
  int status = 0;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  if (!g.json) out << "file\tname\tid\tsdk_version\tgeneration\thas_gui\n";
  for (const auto& file : files) {
    // The try block is inside the loop so that a library that cannot be described costs its own
    // row only. Just HostError is caught here; any other exception ends the command in RunCli.
    try {
      const ModuleDescription d = DescribeFile(file);
      if (g.json) {
        // Each inner pair starts with a string, so the JSON library reads the outer braces as one
        // object. The objects are gathered and printed after the loop, which keeps the output one
        // valid array even when some files fail.
        json.push_back({{"file", d.file},
                        {"name", d.name},
                        {"id", d.id},
                        {"sdk_version", d.sdk_version},
                        {"generation", d.generation},
                        {"has_gui", d.has_gui}});
        continue;
      }
      out << ShownText(d.file) << '\t' << ShownText(d.name) << '\t' << ShownText(d.id) << '\t'
          << d.sdk_version << '\t' << d.generation << '\t' << (d.has_gui ? "yes" : "no") << '\n';
    } catch (const HostError& e) {
      err << "voltkit: " << ShownText(e.what()) << '\n';
      status = 2;  // the others are still listed
    }
  }
  // Module texts are 8-bit in the module's own code page: bytes that are not UTF-8 show as U+FFFD.
  if (g.json) out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return status;
}

int Info(const Given& g, std::ostream& out) {
  if (g.positional.size() != 1) throw UsageError("info", "info takes one MODULE");
  // ordered_json keeps insertion order, so the version comes first in the output. The update after
  // it adds the description's keys behind it and would overwrite this one if the description had a
  // key of the same name.
  nlohmann::ordered_json json = {{"voltkit_version", VK_VERSION}};  // the host's; the module's own after
  json.update(DescriptionJson(DescribeFile(FindModule(g.positional[0], ModulesFolder(g.modules)))));
  out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return 0;
}

int RenderOne(const Given& g, std::ostream& out, std::ostream& err, bool terminal) {
  const std::string& patch = g.positional[0];
  if (g.jobs) Jobs(*g.jobs);  // checked, though one patch needs one job
  RenderOptions options =
      MakeRenderOptions(g, patch, g.out ? PathFromUtf8(*g.out) : std::filesystem::path("."));
  if (g.summary) options.summary = &out;
  const std::string name = ShownText(patch);
  // Declared outside the block below so that it outlives the progress line: the line is wiped at
  // the closing brace, before the report goes to the same stream.
  RenderReport report;
  {
    ProgressLine line(out, terminal && !g.quiet);
    // Captures the line by reference, while `options` lives on after the block. The callback must
    // therefore not be called once Render has returned.
    options.progress = [&](int64_t done, int64_t total) {
      // The percentage is truncated: 299 of 400 gives 29900 / 400 = 74. The max keeps a total of 0
      // from dividing by zero.
      line.Show(name + ": frame " + std::to_string(done) + " of " + std::to_string(total) + " (" +
                    std::to_string(done * 100 / std::max<int64_t>(total, 1)) + " %)",
                done == total);
    };
    report = Render(options);
  }
  PrintRenderReport(report, out, err, g.quiet);
  return 0;
}

// Several patches, each in a process of its own: each writes into OUT/<its name without .json>/.
int RenderMany(const Given& g, std::ostream& out, std::ostream& err, bool terminal,
               const std::filesystem::path& program) {
  // Both refusals come before any patch is looked at, since neither option has a place in the
  // arguments handed to the children.
  if (g.log) {
    throw UsageError("render", "--log names one file: give it with one patch (here " +
                                   std::to_string(g.positional.size()) + " are given)");
  }
  if (g.summary) {
    throw UsageError("render", "--summary prints the table of one render: give it with one patch (here " +
                                   std::to_string(g.positional.size()) + " are given)");
  }
  const std::filesystem::path out_dir = g.out ? PathFromUtf8(*g.out) : std::filesystem::path(".");
  std::map<std::string, std::string> folders;  // the folder's name, without regard to case: its patch
  std::vector<std::vector<std::string>> runs;
  for (const std::string& patch : g.positional) {
    const std::filesystem::path path = PathFromUtf8(patch);
    const std::string stem = PathText(path.stem());
    // a/Lead.json and b/lead.json both give the key "lead", so the second insertion fails and `at`
    // points to the first patch for the message. On a file system that ignores case the two would
    // share one folder. The loop finishes before any process starts, so a clash leaves nothing
    // half rendered.
    const auto [at, fresh] = folders.emplace(Lower(stem), patch);
    if (!fresh) {
      throw HostError(ShownText(at->second) + " and " + ShownText(patch) + " would both write into " +
                      PathText(out_dir / path.stem()) + ": render them apart, or rename one");
    }
    MakeRenderOptions(g, patch, out_dir / path.stem());  // a bad option is refused here, once
    runs.push_back(PatchRunArguments(g, patch, out_dir / path.stem()));
  }
  // hardware_concurrency may return 0 when the count is not known; the max below turns that into
  // one job.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int jobs = g.jobs ? Jobs(*g.jobs) : std::max(cores, 1);
  std::vector<BatchResult> results;
  {
    ProgressLine line(out, terminal && !g.quiet);
    results = RenderBatch(program, runs, jobs, [&](size_t done) {
      line.Show(std::to_string(done) + " of " + std::to_string(runs.size()) + " patches rendered",
                done == runs.size());
    });
  }
  size_t failed = 0;
  const std::string* first_patch = nullptr;
  // The index ties the three lists together: runs was filled in the order of g.positional, and
  // results[i] is read as the outcome of patch i. A run without a report counts as failed, and its
  // error text is printed instead.
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].report) {
      PrintRenderReport(*results[i].report, out, err, g.quiet);
      continue;
    }
    ++failed;
    const std::string& patch = g.positional[i];
    if (first_patch == nullptr) first_patch = &patch;
    // Most errors name the patch already; a crash or an option's does not.
    const std::string& error = results[i].error;
    // rfind with position 0 tests whether the error starts with the patch's path. The path is
    // compared after its trip through PathFromUtf8 and PathText, not as typed, so that both sides
    // are in the same form. When it does start so, the name is not printed a second time.
    const bool named = error.rfind(PathText(PathFromUtf8(patch)) + ": ", 0) == 0;
    err << "voltkit: " << (named ? "" : ShownText(patch) + ": ") << ShownText(error) << '\n';
  }
  if (failed == 0) {
    if (!g.quiet) out << results.size() << " patches rendered\n";
    return 0;
  }
  // One failed patch is enough for status 2, though the reports of the others were printed above.
  // first_patch is set at the first failure, so it is not null here.
  err << "voltkit: " << failed << " of " << results.size() << " patches failed (nothing written for them); "
      << "the first: " << ShownText(*first_patch) << '\n';
  return 2;
}

int PaintCommand(const Given& g) {
  if (g.positional.size() != 1) throw UsageError("paint", "paint takes one PATCH.json");
  PaintOptions options;
  options.patch = PathFromUtf8(g.positional[0]);
  // The parser takes --module and --out as optional, whatever their help says, so their absence
  // has to be caught here, before the optionals are read.
  if (!g.module) throw UsageError("paint", "paint needs --module ID");
  options.module = *g.module;
  if (!g.out) throw UsageError("paint", "paint needs --out FILE");
  options.out = PathFromUtf8(*g.out);
  if (g.frame) options.frame = Integer("--frame", *g.frame);
  if (g.size) {
    // Splits at the first x: "640x480" gives "640" and "480". "640x" leaves an empty height and
    // "640x480x2" a height of "480x2", and Integer refuses both.
    const size_t x = g.size->find('x');
    if (x == std::string::npos) throw HostError("--size takes WIDTHxHEIGHT, not \"" + *g.size + "\"");
    options.width = Integer("--size", g.size->substr(0, x));
    options.height = Integer("--size", g.size->substr(x + 1));
  }
  for (const std::string& folder : g.allow_folders) options.allow_folders.push_back(PathFromUtf8(folder));
  if (g.paint_budget) options.paint_budget = BudgetValue("--paint-budget", *g.paint_budget);
  options.modules_folder = ModulesFolder(g.modules);
  options.lenient = g.lenient;
  Paint(options);
  return 0;
}

int ValidateCommand(const Given& g, std::ostream& out) {
  if (g.positional.empty()) throw UsageError("validate", "validate takes one MODULE or more");
  ValidateOptions options;
  options.modules = g.positional;
  options.modules_folder = ModulesFolder(g.modules);
  if (g.seed) {
    const int64_t seed = Integer("--seed", *g.seed);
    // Checked as a 64-bit value before the cast, since 4294967296 would otherwise wrap to seed 0.
    if (seed < 0 || seed > UINT32_MAX) throw HostError("--seed takes 0 to 4294967295, not " + *g.seed);
    options.seed = static_cast<uint32_t>(seed);
  }
  if (g.level) {
    const int64_t level = Integer("--level", *g.level);
    if (level < 1 || level > 10) throw HostError("--level takes 1 to 10, not " + *g.level);
    options.level = static_cast<int>(level);
  }
  if (g.check) {
    // An unknown name is refused here, before any module is run; the comparison is exact, case
    // included.
    const auto& names = ValidateCheckNames();
    if (std::find(names.begin(), names.end(), *g.check) == names.end())
      throw HostError("no check named \"" + *g.check + "\"");
    options.only = *g.check;
  }
  if (g.jobs) options.jobs = Jobs(*g.jobs);
  // Skips from the command line and from files end up in one list, the command line's first.
  for (const std::string& skip : g.skips) options.skips.push_back(ParseValidateSkip(skip));
  for (const std::string& file : g.skip_files) {
    for (ValidateSkip& skip : ReadValidateSkips(PathFromUtf8(file))) options.skips.push_back(std::move(skip));
  }
  options.json = g.json;
  return Validate(options, out);
}

// The child side of validate: validate-check CHECK MODULE SEED LEVEL CHANNEL TOKEN. The verdict goes to
// the channel validate made for it (host/validate/validate_child.h); the exit status is 0 once it is given.
int ValidateCheckCommand(const std::vector<std::string>& args) {
  // Seven words: the command's own name and the six arguments after it. A seed or level that is
  // not a number makes std::stoul or std::stoi throw, which RunCli reports with status 2.
  if (args.size() != 7) throw UsageError("", "validate-check is run by validate");
  VerdictChannel channel(args[5], args[6]);  // before the module is loaded
  return channel.Give(RunValidateCheck(args[1], PathFromUtf8(args[2]),
                                       static_cast<uint32_t>(std::stoul(args[3])), std::stoi(args[4])));
}

// The help's wording: lower-case headings, COMMAND for a subcommand, and no "..." after an option given
// once for each value.
class HelpText : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    const std::string more = " ...";
    // Only a named option limited to one value per use loses its dots: an option text ending in
    // "DIR ..." then ends in "DIR". The length is compared first because the subtraction in the
    // next condition is unsigned and would wrap on a shorter text.
    if (!option->get_positional() && !option->get_allow_extra_args() && text.size() >= more.size() &&
        text.compare(text.size() - more.size(), more.size(), more) == 0)
      text.erase(text.size() - more.size());
    return text;
  }
};

std::shared_ptr<CLI::Formatter> HelpFormatter() {
  auto formatter = std::make_shared<HelpText>();
  formatter->label("Usage", "usage");
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->label("SUBCOMMANDS", "COMMAND");
  formatter->label("REQUIRED", "");
  formatter->label("Positionals", "Arguments");
  formatter->column_width(32);
  return formatter;
}

// voltkit's commands and their options, bound to `g`.
struct Parser {
  CLI::App app{"voltkit: describes and checks module libraries, renders patches, paints panels.", "voltkit"};
  // Given to the app and also kept here, because Usage and Help call it directly with the command
  // names they choose.
  std::shared_ptr<CLI::Formatter> formatter = HelpFormatter();
  bool version = false;
  std::string help_topic;
  // These point into `app`, which owns its subcommands, so they are valid as long as the Parser
  // is.
  CLI::App* list;
  CLI::App* info;
  CLI::App* render;
  CLI::App* paint;
  CLI::App* validate;
  CLI::App* help;

  explicit Parser(Given& g) {
    // The formatter and the settings after it come before the first add_subcommand, because a
    // CLI11 subcommand copies them from its parent when it is created. Set later, they would not
    // reach the commands.
    app.formatter(formatter);
    // "/tmp/p.json" is a path on every build, never a Windows-style option (CLI11's default there).
    app.allow_windows_style_options(false);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.add_flag("--version", version, "print voltkit's version and exit");
    // No command is allowed here so that --version parses alone; RunCli itself reports a missing
    // command. The limit of one keeps two commands from filling the same Given.
    app.require_subcommand(0, 1);

    list = app.add_subcommand("list", "one line per module library in a folder");
    list->add_option("DIR", g.positional, "the folder (default: the modules folder)")
        ->type_name("")
        ->expected(0, 1);
    list->add_flag("--json", g.json, "a JSON array of the modules instead of lines");

    info = app.add_subcommand("info", "a module's description and every pin as JSON");
    info->add_option("MODULE", g.positional, "the library")->type_name("")->required()->expected(1);
    AddModules(*info, g);
    info->footer(kModuleNote);

    render = app.add_subcommand("render", "render patches to WAV files");
    render->footer(
        "One patch writes its records into --out; several write each into --out/PATCH/ (the patch's file\n"
        "name without .json), each in a process of its own, all or nothing per patch.\n");
    AddRenderOptions(*render, g);

    paint = app.add_subcommand("paint", "paint a placement's panel as a PNG file");
    paint->add_option("PATCH.json", g.positional, "the patch file")->type_name("")->required()->expected(1);
    Text(*paint, "--module", g.module, "ID", "the placement whose panel is painted (required)");
    Text(*paint, "--out", g.out, "PANEL.png", "the PNG file to write (required)");
    Text(*paint, "--frame", g.frame, "N", "run the patch up to frame N first (default: its \"frames\")");
    Text(*paint, "--size", g.size, "WxH", "paint at this size (default: the panel's)");
    AddModules(*paint, g);
    AddAllowFolder(*paint, g);
    Text(*paint, "--paint-budget", g.paint_budget, "PIXELS", "what the paint events may paint (default 4G)");
    paint->add_flag("--lenient", g.lenient, "the gentler host of old");

    validate = app.add_subcommand("validate", "the contract and robustness checks of modules");
    validate->add_option("MODULE", g.positional, "the libraries")->type_name("")->required();
    validate->footer(kModuleNote);
    Text(*validate, "--seed", g.seed, "N", "seed of the input noise and the tilings (default 1)");
    Text(*validate, "--level", g.level, "1..10", "how long each render runs (default 5)");
    Text(*validate, "--check", g.check, "NAME", "run this check only");
    Text(*validate, "--jobs", g.jobs, "N", "checks run at once, 1 to 256 (default: the cores)");
    validate->add_flag("--json", g.json, "a JSON array of results instead of lines");
    AddModules(*validate, g);
    Texts(*validate, "--skip", g.skips, "CHECK:MODULE:REASON",
          "skip CHECK on MODULE, saying why (repeatable)");
    Texts(*validate, "--skip-file", g.skip_files, "FILE.json", "read such skips from a JSON file");

    help = app.add_subcommand("help", "print this help, or a command's");
    help->add_option("COMMAND", help_topic, "the command")->type_name("");
    for (CLI::App* sub : {list, info, render, paint, validate, help}) sub->group("Commands");
    app.footer("`voltkit COMMAND --help` lists a command's options.\n");
  }

  // The command named `name`, or null.
  const CLI::App* Command(const std::string& name) const {
    // A new command has to be added to this list and to the same lists in the constructor and in
    // Selected. Left out here, it would be refused by RunCli as unknown.
    for (const CLI::App* sub : {list, info, render, paint, validate, help}) {
      if (sub->get_name() == name) return sub;
    }
    return nullptr;
  }
  // The usage line of `command` (empty: voltkit's) and where its help is.
  std::string Usage(const std::string& command) const {
    const CLI::App* sub = Command(command);
    if (sub == nullptr) return formatter->make_usage(&app, "voltkit") + "(voltkit --help tells more)\n";
    return formatter->make_usage(sub, "voltkit " + command) + "(voltkit " + command +
           " --help lists its options)\n";
  }
  std::string Help(const std::string& command) const {
    const CLI::App* sub = command.empty() ? &app : Command(command);
    // Names help as the failing command, so `voltkit help nosuch` prints the usage line of help
    // below the message.
    if (sub == nullptr) throw UsageError("help", "no command \"" + command + "\"");
    return formatter->make_help(sub, command.empty() ? "voltkit" : "voltkit " + command,
                                CLI::AppFormatMode::Normal);
  }
  // The command being parsed, or empty.
  std::string Selected() const {
    // RunCli also asks this from its catch clauses, after a parse that --help or a bad option
    // broke off, to choose which help or usage line to print.
    for (const CLI::App* sub : {list, info, render, paint, validate, help}) {
      if (sub->parsed()) return sub->get_name();
    }
    return {};
  }
};

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliSettings& settings) {
  // Declared before the parser, whose options hold references to its fields, so it is also
  // destroyed after it.
  Given g;
  Parser parser(g);
  try {
    // The two child commands are matched on the raw words, before the parser sees them, so they
    // appear neither in the help nor among the known commands.
    if (!args.empty() && args[0] == "validate-check") return ValidateCheckCommand(args);
    // The render of one patch among several: render-patch RENDER-ARGUMENTS... CHANNEL TOKEN.
    if (!args.empty() && args[0] == "render-patch") {
      // Four is the least that can work: the command's name, one patch, the channel and the token.
      if (args.size() < 4) throw UsageError("", "render-patch is run by render");
      CLI::App one;
      one.allow_windows_style_options(false);
      AddRenderOptions(one, g);
      // Reversed for CLI11, without the channel and token at the end and the command's name at the
      // start: render-patch p.json --lenient C T becomes --lenient p.json.
      std::vector<std::string> reversed(args.rbegin() + 2, args.rend() - 1);
      one.parse(reversed);
      return RenderPatchChild(MakeRenderOptions(g, g.positional.at(0), PathFromUtf8(g.out.value_or("."))),
                              args[args.size() - 2], args.back());
    }
    if (args.empty()) {
      // The same help as --help gives, but on the error stream and with status 2, since nothing
      // was asked for.
      err << parser.Help("");
      return 2;
    }
    // Checked ahead of the parse so that a misspelt command gets this message and not a complaint
    // about an unexpected argument. A first word that starts with a dash is left to the parser.
    if (args[0].empty() || args[0][0] != '-') {
      if (parser.Command(args[0]) == nullptr) throw UsageError("", "unknown command \"" + args[0] + "\"");
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    // CallForHelp derives from ParseError in CLI11, so its clause has to come first; in the other
    // order --help would end as a usage error. The UsageError thrown below leaves this inner try
    // and is printed by the outer one.
    try {
      parser.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      out << parser.Help(parser.Selected());
      return 0;
    } catch (const CLI::ParseError& e) {
      throw UsageError(parser.Selected(), e.what());
    }
    // Tested before the commands, so --version followed by a command prints the version and does
    // not run it.
    if (parser.version) {
      out << "voltkit " << VK_VERSION << '\n';
      return 0;
    }
    if (parser.help->parsed()) {
      out << parser.Help(parser.help_topic);
      return 0;
    }
    if (parser.list->parsed()) return List(g, out, err);
    if (parser.info->parsed()) return Info(g, out);
    if (parser.render->parsed()) {
      // One patch is rendered in this process. With more, settings.program is the executable
      // started for each of them.
      if (g.positional.size() == 1) return RenderOne(g, out, err, settings.out_is_terminal);
      return RenderMany(g, out, err, settings.out_is_terminal, settings.program);
    }
    if (parser.paint->parsed()) return PaintCommand(g);
    if (parser.validate->parsed()) return ValidateCommand(g, out);
    throw UsageError("", "no command given");
  } catch (const UsageError& e) {
    // UsageError is itself a std::exception, so this clause must stay ahead of the general one,
    // which prints the message without a usage line.
    err << "voltkit: " << ShownText(e.what()) << '\n' << parser.Usage(e.Command());
    return 2;
  } catch (const std::exception& e) {
    err << "voltkit: " << ShownText(e.what()) << '\n';
    return 2;
  }
}

}  // namespace vk::host
