// The voltkit command line as a user meets it: help and its exit status, the lines a render prints,
// several patches at once, list --json, the other build's modules named, and the reason for a patch
// that cannot be read.
#include "host/cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "host/module_library.h"
#include "host/path_text.h"
#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

using nlohmann::json;

// The voltkit program, as this build's processes start it.
std::filesystem::path Voltkit() {
#if defined(_WIN32)
  std::string path = "Z:" + std::string(VK_VOLTKIT);  // the build folder under Wine
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
#else
  return VK_VOLTKIT;
#endif
}

// Runs voltkit in this process with the voltkit program rendering each of several patches.
CliResult RunWithProgram(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  host::CliSettings settings;
  settings.program = Voltkit();
  const int status = host::RunCli(args, out, err, settings);
  return CliResult{status, out.str(), err.str()};
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// What the help line of `option` says after the option: the line starts with it (after an indent and
// a short form, "-q,"), then spaces, then the text. Empty when there is no such line.
std::string Described(const std::string& help, const std::string& option) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || at == 0) continue;
    if (line.compare(at, 1, "-") == 0 && line.compare(at + 1, 1, "-") != 0 &&
        line.compare(at + 2, 1, ",") == 0)
      at += 3;
    if (line.compare(at, option.size() + 1, option + " ") != 0) continue;
    const size_t text = line.find_first_not_of(' ', at + option.size());
    return text == std::string::npos ? std::string() : line.substr(text);
  }
  return {};
}

// Help is asked for: it goes to standard output with exit status 0; a command's lists every option of
// that command on a line of its own, with what it does.
TEST(Cli, HelpIsPrintedWithExitStatus0) {
  struct Case {
    std::vector<std::string> args;
    const char* usage;
    std::vector<const char*> options;
  };
  const Case cases[] = {
      {{"--help"}, "usage: voltkit [OPTIONS] [COMMAND]", {"--version", "render", "validate"}},
      {{"-h"}, "usage: voltkit [OPTIONS] [COMMAND]", {}},
      {{"help"}, "usage: voltkit [OPTIONS] [COMMAND]", {"list", "info", "paint"}},
      {{"help", "render"},
       "usage: voltkit render [OPTIONS] PATCH.json...",
       {"--out DIR", "--frames N", "--rate HZ", "--block N", "--log FILE", "--modules DIR",
        "--allow-folder DIR", "--disk-budget BYTES", "--paint-budget PIXELS", "--memory-budget BYTES",
        "--lenient", "--strict-events", "--foreign-host ANSWER", "--quiet", "--jobs N"}},
      {{"render", "--help"}, "usage: voltkit render [OPTIONS] PATCH.json...", {"--out DIR"}},
      {{"paint", "-h"},
       "usage: voltkit paint [OPTIONS] PATCH.json",
       {"--module ID", "--out PANEL.png", "--frame N", "--size WxH", "--paint-budget PIXELS"}},
      {{"validate", "--help"},
       "usage: voltkit validate [OPTIONS] MODULE...",
       {"--seed N", "--level 1..10", "--check NAME", "--jobs N", "--json", "--skip CHECK:MODULE:REASON",
        "--skip-file FILE.json"}},
      {{"list", "--help"}, "usage: voltkit list [OPTIONS] [DIR]", {"--json"}},
      {{"info", "--help"}, "usage: voltkit info [OPTIONS] MODULE", {"--modules DIR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    const CliResult r = RunVoltkit(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
    for (const std::string option : c.options) {
      const std::string what = Described(r.out, option);
      EXPECT_GT(what.size(), 8u) << option << '\n' << r.out;
    }
  }
  // Help for no command, and no command at all, are usage errors.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "frob"}, {}}) {
    const CliResult r = RunVoltkit(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: voltkit"), std::string::npos) << r.err;
  }
}

class CliRender : public ::testing::Test {
 protected:
  // A patch of one host_probe, "p", fed a dc source of `level` (Out = In with Level 0), recording Out.
  static std::string DcPatch(double level, const std::string& record = R"({"out.wav": ["p:Out"]})") {
    return json{{"frames", 256},
                {"modules", {{{"id", "p"}, {"module", "host_probe"}, {"pins", {{"Level", 0}}}}}},
                {"sources", {{{"to", "p:In"}, {"signal", "dc"}, {"level", level}}}},
                {"record", json::parse(record)}}
        .dump();
  }
  CliResult Render(const std::string& name, const std::string& patch, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "render", dir_.Write(name, patch).string(), "--out", Out(), "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  std::string Out() const { return (dir_.Path() / "out").string(); }

  ScratchDir dir_;
};

// One line per written file: its channels, its length and its peak level; a warning on standard error
// for a channel above full scale or holding samples that are not finite, --quiet or not.
TEST_F(CliRender, EachWrittenFileGetsALineAndAWarningAboveFullScale) {
  CliResult r = Render("half.json", DcPatch(0.5));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("out.wav: 1 channel, 256 frames (0.006 s at 44100 Hz), peak 0.5 (-6.0 dBFS)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "a progress line, and the output is no terminal";

  r = Render("loud.json", DcPatch(-2.0));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("out.wav: 1 channel, 256 frames (0.006 s at 44100 Hz), peak 2 (+6.0 dBFS)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("voltkit: warning: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out.wav channel 1 (\"p:Out\") peaks at 2 (+6.0 dBFS), above full scale\n"),
            std::string::npos)
      << r.err;

  const std::string two =
      json{{"frames", 100},
           {"modules", {{{"id", "n"}, {"module", "faulty_nan"}}, {{"id", "p"}, {"module", "host_probe"}}}},
           {"record", {{"mixed.wav", {"p:Out", "n:Out"}}}}}
          .dump();
  r = Render("nan.json", two, {"--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // quiet
  EXPECT_NE(r.err.find("mixed.wav channel 2 (\"n:Out\"): 100 sample(s) not finite"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("channel 1"), std::string::npos) << r.err;  // 0.25: within full scale

  r = Render("silent.json", DcPatch(0.0));
  EXPECT_NE(r.out.find("peak 0 (silent)\n"), std::string::npos) << r.out;
}

TEST_F(CliRender, APatchThatRecordsNothingSaysSo) {
  const std::string patch = R"({"frames": 441, "modules": [{"id": "p", "module": "host_probe"}]})";
  CliResult r = Render("empty.json", patch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("empty.json: 441 frames (0.01 s at 44100 Hz) rendered, nothing recorded"),
            std::string::npos)
      << r.out;
  // The request log is written, and said so, but records nothing of the patch's.
  r = Render("empty.json", patch, {"--log", (dir_.Path() / "log.jsonl").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("log.jsonl: request log, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing recorded"), std::string::npos) << r.out;
  EXPECT_EQ(Render("empty.json", patch, {"-q"}).out, "");
}

// Options stand before or after the patch; one given twice counts as given last, as it always has.
TEST_F(CliRender, OptionsGoAnywhereAndTheLastOfTwoCounts) {
  const auto patch = dir_.Write("p.json", DcPatch(0.5));
  const CliResult r = RunVoltkit({"render", "--frames", "100", "--modules", VK_HOST_FIXTURES, patch.string(),
                                  "--out", Out(), "--frames", "128"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("out.wav: 1 channel, 128 frames (0.003 s at 44100 Hz), peak 0.5"), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadChannel(dir_.Path() / "out" / "out.wav").size(), 128u);
}

// Several patches render each in a process of its own, into a folder of its own under --out; one that
// fails leaves the others written and nothing of its own, is named, and fails the run.
TEST_F(CliRender, SeveralPatchesRenderAllOrNothingEachAndTheFirstFailureIsNamed) {
  const auto a = dir_.Write("a.json", DcPatch(0.5));
  const auto b = dir_.Write("b.json", R"({"frames": 64, "modules": [{"id": "m", "module": "Nope"}],
      "record": {"out.wav": ["m:Out"]}})");
  const auto c = dir_.Write("c.json", DcPatch(0.25));
  const auto d = dir_.Write("d.json", DcPatch(0.25, R"({"x.wav": ["p:Out"], "y.wav": ["p:Nope"]})"));
  CliResult r = RunWithProgram({"render", a.string(), b.string(), c.string(), d.string(), "--out", Out(),
                                "--modules", VK_HOST_FIXTURES, "--jobs", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown module \"Nope\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("has no pin \"Nope\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("voltkit: 2 of 4 patches failed (nothing written for them); the first: " + b.string() +
                       "\n"),
            std::string::npos)
      << r.err;
  // The written ones are reported in the patches' order.
  EXPECT_LT(r.out.find("out.wav: 1 channel, 256 frames (0.006 s at 44100 Hz), peak 0.5"),
            r.out.find("out.wav: 1 channel, 256 frames (0.006 s at 44100 Hz), peak 0.25"))
      << r.out;
  EXPECT_EQ(ReadChannel(dir_.Path() / "out" / "a" / "out.wav")[0], 0.5f);
  EXPECT_EQ(ReadChannel(dir_.Path() / "out" / "c" / "out.wav")[0], 0.25f);
  // The folder a failed patch's render made for its files holds none.
  EXPECT_TRUE(!std::filesystem::exists(dir_.Path() / "out" / "b") ||
              std::filesystem::is_empty(dir_.Path() / "out" / "b"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "out" / "d" / "x.wav"));

  r = RunWithProgram(
      {"render", a.string(), c.string(), "--out", Out(), "--modules", VK_HOST_FIXTURES, "--jobs", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n2 patches rendered\n"), std::string::npos) << r.out;
}

// Two patches that would write into one folder, a log for several, and a bad option are refused before
// anything renders.
TEST_F(CliRender, SeveralPatchesThatWouldCollideAreRefusedBeforeAnyRenders) {
  std::filesystem::create_directory(dir_.Path() / "sub");
  const auto a = dir_.Write("a.json", DcPatch(0.5));
  const auto other_a = dir_.Write("sub/A.json", DcPatch(0.5));  // one folder whatever the letter case
  const auto c = dir_.Write("c.json", DcPatch(0.5));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{a.string(), other_a.string()}, "would both write into"},
      {{a.string(), c.string(), "--log", (dir_.Path() / "l.jsonl").string()}, "--log names one file"},
      {{a.string(), c.string(), "--jobs", "0"}, "--jobs takes 1 to 256, not 0"},
      {{a.string(), c.string(), "--frames", "x"}, "--frames takes an integer, not \"x\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.says);
    std::vector<std::string> args{"render", "--out", Out(), "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const CliResult r = RunWithProgram(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "out"));
  }
}

// A patch that cannot be read says why in the system's words; a folder says it is one.
TEST_F(CliRender, APatchThatCannotBeReadSaysWhy) {
  const std::string missing = (dir_.Path() / "missing.json").string();
  CliResult r = RunVoltkit({"render", missing, "--out", Out()});
  EXPECT_EQ(r.status, 2);
  const std::string said =
      "voltkit: " + host::PathText(dir_.Path() / "missing.json") + ": cannot read the patch file: ";
  ASSERT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_GT(r.err.size(), said.size() + 2) << r.err;  // the reason follows
#if !defined(_WIN32)
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
#endif
  r = RunVoltkit({"render", dir_.Path().string(), "--out", Out()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(host::PathText(dir_.Path()) + ": is a folder, not a patch file"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("JSON"), std::string::npos) << r.err;
}

TEST(Cli, ListAsJsonDescribesEveryModule) {
  const CliResult r = RunVoltkit({"list", VK_HOST_FIXTURES, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json list = json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  const json probe = {{"file", "host_probe" + std::string(host::ModuleExtension())},
                      {"name", "Host Probe"},
                      {"id", "host probe id"},
                      {"sdk_version", 2230},
                      {"generation", 2},
                      {"has_gui", false}};
  EXPECT_NE(std::find(list.begin(), list.end(), probe), list.end()) << r.out;
  for (const json& module : list) EXPECT_EQ(module.size(), 6u) << module;
}

// Libraries of the other build are named as such, once, instead of listing nothing or failing to load.
TEST(Cli, TheOtherBuildsModulesAreNamedOnce) {
#if defined(_WIN32)
  const char* extension = ".so";
  const std::string hint = "Linux modules: use the Linux build (voltkit)";
  const std::string one = "1 Linux module: use the Linux build";
#else
  const char* extension = ".sem";
  const std::string hint = "Windows modules: use the Windows build (voltkit.exe)";
  const std::string one = "1 Windows module: use the Windows build";
#endif
  ScratchDir dir;
  std::vector<std::string> files;
  for (const char* name : {"one", "two", "three"})
    files.push_back(dir.Write(name + std::string(extension), "not loaded").string());

  CliResult r = RunVoltkit({"list", dir.Path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(host::PathText(dir.Path()) + ": 3 " + hint), std::string::npos) << r.err;
  EXPECT_EQ(RunVoltkit({"list", dir.Path().string(), "--json"}).status, 2);

  r = RunVoltkit({"info", files[0]});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(files[0] + ": " + one), std::string::npos) << r.err;
  r = RunVoltkit({"info", "one", "--modules", dir.Path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(it holds 3 " + hint + ")"), std::string::npos) << r.err;

  // A patch naming one by path, in a folder it may name libraries in.
  const json patch = {{"frames", 64}, {"modules", {{{"id", "m"}, {"module", files[1]}}}}};
  r = RunVoltkit({"render", dir.Write("p.json", patch.dump()).string(), "--out", dir.Path().string(),
                  "--modules", dir.Path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(": " + one), std::string::npos) << r.err;

  r = RunVoltkit({"validate", files[0], files[1], files[2]});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Count(r.err, "modules: use the"), 1u) << r.err;
  EXPECT_NE(r.err.find("3 " + hint), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vk::test
