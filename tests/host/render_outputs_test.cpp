// What a render writes and what it leaves alone: all outputs or none, no two outputs on one file,
// partial outputs removed on SIGINT and SIGTERM, file names in UTF-8 on every build, and a module that
// floods the host with events.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "host/engine.h"
#include "host/event_queue.h"
#include "host/host_error.h"
#include "host/interrupt.h"
#include "host/io/output_set.h"
#include "host/io/wav_file.h"
#include "host/patch.h"
#include "host/path_text.h"
#include "tests/host/host_fixture.h"
#include "tests/support/file_bytes.h"

namespace vk::test {
namespace {

// Runs whole renders through the command line in a scratch folder and judges each by its exit
// status, its error text, the bytes of old files and the exact folder listing, so a stray partial
// file fails a test as surely as a missing output. The fixture writes the patch, builds its JSON
// and points the output folder at the same place. Two tests go below the command line: one drives
// an output set through add, prepare, write and commit, the other runs an engine block by block
// and compares its event queues with its request log.
class RenderOutputs : public ::testing::Test {
 protected:
  CliResult Render(const std::string& patch, std::vector<std::string> extra = {}) {
    // The patch lands in the output folder itself, which is why patch.json appears in every
    // listing the fixture's tests expect.
    const auto file = dir_.Write("patch.json", patch);
    std::vector<std::string> args{"render",    host::PathText(file), "--out", host::PathText(dir_.Path()),
                                  "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  // A patch of one Host Probe recording its output into each of `files`.
  static std::string Recording(const std::vector<std::string>& files, const std::string& pins = "{}") {
    std::string record;
    // Names go into the JSON unescaped, so a quote or backslash in one would change the patch. Two
    // files give "a.wav": ["p:Out"], "b.wav": ["p:Out"], in the order passed.
    for (const std::string& file : files)
      record += (record.empty() ? "\"" : ", \"") + file + "\": [\"p:Out\"]";
    return R"({"frames": 1024, "block_size": 256, "modules": [{"id": "p", "module": "host_probe", "pins": )" +
           pins + "}], \"record\": {" + record + "}}";
  }

  ScratchDir dir_;
};

TEST_F(RenderOutputs, AFolderInTheWayOfOneOutputLeavesTheEarlierFilesAsTheyWere) {
  dir_.Write("a.wav", "old");
  // The inner folder makes b.wav non-empty, so its survival shows that nothing cleared the way for
  // the output.
  std::filesystem::create_directories(dir_.Path() / "b.wav/keep");
  const CliResult r = Render(Recording({"a.wav", "b.wav"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("record[\"b.wav\"]: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("b.wav is a folder; no file can be written in its place"), std::string::npos) << r.err;
  EXPECT_EQ(FileBytes(dir_.Path() / "a.wav"), "old");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() / "b.wav/keep"));
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"a.wav", "b.wav", "patch.json"}));
}

// The commit itself, when a destination turns bad after the render began or a rename fails: what was
// put in place is taken back and what it replaced restored.
TEST(OutputSet, PutsEveryFileInPlaceOrRestoresWhatItReplaced) {
  ScratchDir dir;
  // Stands in for the render: each temporary stream closes at the end of its statement, so the new
  // bytes are on disk before Commit. File(i) follows the order of Add, which makes index 2 c.wav.
  const auto prepared = [&dir](host::OutputSet& outputs) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) outputs.Add(dir.Path() / name, name);
    outputs.Prepare();
    for (size_t i = 0; i < outputs.Size(); ++i) std::ofstream(outputs.File(i).TempPath()) << "new";
  };
  dir.Write("a.wav", "old a");
  dir.Write("b.wav", "old b");
  {
    // The inner scope destroys the set before the folder is listed, so the checks cover what its
    // destructor leaves behind too.
    host::OutputSet outputs;
    prepared(outputs);
    std::filesystem::remove(outputs.File(2).TempPath());  // the last rename fails
    EXPECT_THROW(outputs.Commit(), host::HostError);
  }
  EXPECT_EQ(FileBytes(dir.Path() / "a.wav"), "old a");
  EXPECT_EQ(FileBytes(dir.Path() / "b.wav"), "old b");
  // c.wav did not exist before the failed commit, so it must not exist after it.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.wav", "b.wav"}));
  {
    host::OutputSet outputs;
    prepared(outputs);
    // Made after Prepare has run, so only Commit can still run into it.
    std::filesystem::create_directories(dir.Path() / "c.wav");  // a folder appeared during the render
    EXPECT_THROW(outputs.Commit(), host::HostError);
  }
  EXPECT_EQ(FileBytes(dir.Path() / "a.wav"), "old a");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  // The folder is empty, so a plain remove is enough to free the name for the commit that
  // succeeds.
  std::filesystem::remove(dir.Path() / "c.wav");
  {
    host::OutputSet outputs;
    prepared(outputs);
    outputs.Commit();
  }
  EXPECT_EQ(FileBytes(dir.Path() / "a.wav"), "new");
  EXPECT_EQ(FileBytes(dir.Path() / "c.wav"), "new");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

TEST_F(RenderOutputs, TwoOutputsOnOneFileAreRefusedBeforeTheRender) {
  const std::string absolute = host::PathText(dir_.Path() / "a.wav");
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> extra;
    std::string message;
  };
  // The message blames the later output in patch order, not in alphabetical order: "a.wav" is the
  // one refused after "sub/../a.wav". The log is checked after the recordings. In the last case
  // the final names differ, and the clash is with the partial file of a.wav.
  const std::vector<Case> cases{
      {{"a.wav"},
       {"--log", absolute},
       "--log: writes the file " + absolute + " that record[\"a.wav\"] writes too"},
      {{"a.wav", absolute}, {}, "writes the file " + absolute + " that record[\"a.wav\"] writes too"},
      {{"sub/../a.wav", "a.wav"}, {}, "record[\"a.wav\"]: writes the file"},
      {{"a.wav", ".a.wav.partial"}, {}, "record[\".a.wav.partial\"]: writes the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CliResult r = Render(Recording(c.files), c.extra);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Neither an output nor a partial file may appear, since the refusal comes first.
    EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"patch.json"}));
  }
}

TEST_F(RenderOutputs, NamesThatDifferInCaseAreOneFileOnWindowsOnly) {
  const CliResult r = Render(Recording({"a.wav", "A.wav"}));
#if defined(_WIN32)
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("record[\"A.wav\"]: writes the file"), std::string::npos) << r.err;
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"patch.json"}));
#else
  EXPECT_EQ(r.status, 0) << r.err;
  // Two entries need a file system that tells case apart; capitals sort first in the listing.
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"A.wav", "a.wav", "patch.json"}));
#endif
}

TEST_F(RenderOutputs, SigintAndSigtermStopTheRenderAndRemoveItsPartialOutputs) {
  for (const auto& [flag, name] : {std::pair{"true", "SIGINT"}, std::pair{"false", "SIGTERM"}}) {
    SCOPED_TRACE(name);
    // Written anew for each signal, so the second round starts from the same old file as the
    // first.
    dir_.Write("out.wav", "old");
    // The module raises the signal in the call that reaches clock 1000: the block [768, 1024).
    const CliResult r =
        Render(Recording({"out.wav", "new.wav"},
                         std::string(R"({"Mode": "Interrupt", "Count": 1000, "Flag": )") + flag + "}"),
               {"--log", host::PathText(dir_.Path() / "log.jsonl")});
    EXPECT_EQ(r.status, 2);
    // The frame named is the end of the block, 768 + 256 = 1024, not the clock 1000 where the
    // signal was raised. It is also the patch's full length, so an interrupt in the very last
    // block still discards everything.
    EXPECT_NE(r.err.find(std::string("patch.json: interrupted by ") + name +
                         " at frame 1024; no output was written"),
              std::string::npos)
        << r.err;
    // The signal stays readable after the render has returned; the uninterrupted render below
    // brings it back to 0.
    EXPECT_EQ(host::InterruptSignal(), std::string(name) == "SIGINT" ? SIGINT : SIGTERM);
    EXPECT_EQ(FileBytes(dir_.Path() / "out.wav"), "old");
    // The listing has neither new.wav nor log.jsonl: the log is dropped along with the recordings.
    EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"out.wav", "patch.json"}));
  }
  // The handlers are gone with the render: the next one runs to its end.
  const CliResult r = Render(Recording({"out.wav"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host::InterruptSignal(), 0);
}

TEST_F(RenderOutputs, FileNamesAreUtf8OnEveryBuild) {
  std::string error;
  {
    auto writer = host::CreateWavWriter(dir_.Path() / host::PathFromUtf8("\u00e9.wav"), 1, 44100, error);
    ASSERT_NE(writer, nullptr) << error;
    // 0.25 is exact in binary, so the recorded sample can be compared with equality further down.
    const std::vector<float> quarter(64, 0.25f);
    ASSERT_TRUE(writer->Write(quarter.data(), 64));
    ASSERT_TRUE(writer->Close());
  }
  std::filesystem::create_directories(dir_.Path() / host::PathFromUtf8("\u00fcber"));
  const CliResult r =
      Render(R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe", "pins": {"Level": 0}}],
      "sources": [{"to": "p:In", "signal": "wav", "file": "\u00e9.wav"}],
      "record": {"\u00e9\u4e2d.wav": ["p:Out"], "\u00fcber/\u00e5.wav": ["p:In"]}})",
             {"--log", host::PathText(dir_.Path() / host::PathFromUtf8("\u00fcber/\u65e5\u5fd7.jsonl"))});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is that of the UTF-8 bytes: "p", then C3 A9 with "." before the next character's E4,
  // then C3 BC. Files inside the subfolder are not listed, hence the separate checks.
  EXPECT_EQ(dir_.Files(),
            (std::vector<std::string>{"patch.json", "\u00e9.wav", "\u00e9\u4e2d.wav", "\u00fcber"}));
  const std::vector<float> out = ReadChannel(dir_.Path() / host::PathFromUtf8("\u00e9\u4e2d.wav"));
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[63], 0.25f);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / host::PathFromUtf8("\u00fcber/\u00e5.wav")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / host::PathFromUtf8("\u00fcber/\u65e5\u5fd7.jsonl")));

  // A missing one is named in UTF-8 too.
  const CliResult missing = Render(R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe"}],
      "sources": [{"to": "p:In", "signal": "wav", "file": "\u00e8.wav"}]})");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("\u00e8.wav: cannot open the WAV file: "), std::string::npos) << missing.err;
}

TEST(HostEvents, AModuleFloodingTheHostKeepsWhatTheRenderCanDeliverUpToABound) {
  // 72 calls that each post 1000 events and announce 1000 statuses (to q) for clock 500000, and as many
  // for the last 32-bit clock, past the render's end.
  const host::Patch patch = host::ParsePatch(R"({"modules": [
      {"id": "p", "module": "host_probe", "pins": {"Mode": "Flood", "Count": 500000}},
      {"id": "q", "module": "host_probe"}], "connections": [["p:Ctl Out", "q:Ctl In"]]})",
                                             "flood.json");
  // Declared before the log, and the log before the engine, so that each outlives the one holding
  // a reference or pointer to it.
  std::ostringstream log_text;
  host::RequestLog log(log_text);
  host::Engine engine(patch, host::EngineSettings{44100.0, 64, 1000000, VK_HOST_FIXTURES, &log});
  engine.Build();
  // 72 blocks of 64 reach clock 4608, far short of 500000, so no flooded event comes due and the
  // queues only fill.
  for (int block = 0; block < 72; ++block) engine.RunBlock(64);

  // The log may still hold its last line back to count repeats; without the flush the totals could
  // come out short.
  log.Flush();
  // A line folded from identical ones in a row stands for "repeat" of them.
  std::vector<std::pair<std::string, size_t>> lines;
  std::istringstream text(log_text.str());
  for (std::string line; std::getline(text, line);)
    lines.emplace_back(line, nlohmann::json::parse(line).value("repeat", size_t{1}));
  // Adds up the repeats rather than the lines: a matching line with "repeat" 3 counts as 3, one
  // without the field as 1.
  const auto count = [&lines](const std::string& piece) {
    size_t n = 0;
    for (const auto& [line, repeat] : lines) n += line.find(piece) != std::string::npos ? repeat : 0;
    return n;
  };
  // p is refused its own events, while q loses statuses passed along the connection, so the two
  // refusals are worded differently. The bound holds for each queue separately, and both fill up.
  for (const auto& [id, refusal] :
       {std::pair{"p", R"("error":"refused: the queue already holds 65536 events from modules")"},
        std::pair{
            "q", R"("error":"not passed on to \"q\": the queue already holds 65536 events from modules")"}}) {
    SCOPED_TRACE(id);
    // Instances are indexed in the order of the patch's modules: p is 0, q is 1.
    host::EventQueue& queue =
        (std::string(id) == "p" ? engine.Instances()[0] : engine.Instances()[1])->Queue();
    EXPECT_EQ(queue.FromModules(), host::EventQueue::kMaxFromModules);
    EXPECT_EQ(queue.FirstAfter(500000, -1), -1) << "nothing is kept for after the render's end";
    // 72000 - 65536 = 6464 refusals. The other 72000, for the clock past the end, must not show up
    // under this message.
    EXPECT_EQ(count(refusal), 72000u - host::EventQueue::kMaxFromModules);
  }
}

}  // namespace
}  // namespace vk::test
