// TQ_TextList through `voltkit render`, driven by GUI events as a user would drive it: the modes, the
// list size cut, the long file and its warning answered by the patch, selections out of range, writes
// past the end, markup kept on save, "Clear List", the index pins, the placeholder list, a failed save;
// and the names of "File Name" the host refuses (absolute ones, ones climbing out of the patch's folder)
// unless --allow-folder holds them. The same test runs on the Windows build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/path_text.h"
#include "tests/host/host_fixture.h"
#if !defined(_WIN32)
#include "tests/host/windows_build.h"
#endif
#include "tests/support/file_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "tests/textlist/full_disk.h"
#endif

namespace vk::test {
namespace {

namespace fs = std::filesystem;

std::string JsonText(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted;
}

// Renders a patch placing one text list on `file_name`; answers the CLI's result and the request log.
struct ListRun {
  CliResult result;
  std::string log;
};

ListRun Render(const ScratchDir& dir, const std::string& file_name,
               const std::vector<std::string>& extra = {}) {
  const fs::path patch = dir.Write("patch/list.json", R"({"frames": 512, "block_size": 256, "modules": [
      {"id": "list", "module": "TQ_TextList", "pins": {"File Name": ")" +
                                                          JsonText(file_name) + R"("}}]})");
  const fs::path log = dir.Path() / "log.jsonl";
  std::vector<std::string> args{"render", patch.string(), "--out", dir.Path().string(),
                                "--log",  log.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  ListRun run{RunVoltkit(args), {}};
  run.log = FileBytes(log);
  return run;
}

// The size of the list message "la,b" is 5 bytes with its terminator; an empty list "l" is 2.
bool SentList(const ListRun& run, int size) {
  return run.log.find("\"message_to_gui\",\"size\":" + std::to_string(size)) != std::string::npos;
}

TEST(TextListRender, LoadsAFileBesideThePatch) {
  ScratchDir dir;
  fs::create_directories(dir.Path() / "patch");
  fs::create_directories(dir.Path() / "elsewhere");
  dir.Write("patch/l.txt", "a;\r\nb;\r\n");
  const ListRun run = Render(dir, "l.txt");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(SentList(run, 5)) << run.log;
}

TEST(TextListRender, RefusesAbsoluteAndClimbingNamesUnlessAllowed) {
  ScratchDir dir;
  fs::create_directories(dir.Path() / "patch");
  fs::create_directories(dir.Path() / "elsewhere");
  const fs::path outside = dir.Write("elsewhere/o.txt", "a;\r\nb;\r\n");
  for (const std::string& name : {outside.string(), std::string("../elsewhere/o.txt")}) {
    std::ostringstream told_user;
    std::streambuf* const stderr_buffer = std::cerr.rdbuf(told_user.rdbuf());
    const ListRun refused = Render(dir, name);
    std::cerr.rdbuf(stderr_buffer);
    ASSERT_EQ(refused.result.status, 0) << refused.result.err;
    EXPECT_TRUE(SentList(refused, 2)) << name << "\n" << refused.log;
    EXPECT_NE(refused.log.find("pass --allow-folder"), std::string::npos) << name;
    // The user is told once, however often the module asks (at open and at every reload).
    const std::string err = refused.result.err + told_user.str();
    const size_t told = err.find("pass --allow-folder");
    EXPECT_NE(told, std::string::npos) << err;
    EXPECT_EQ(err.find("pass --allow-folder", told + 1), std::string::npos) << err;

    const ListRun allowed = Render(dir, name, {"--allow-folder", (dir.Path() / "elsewhere").string()});
    ASSERT_EQ(allowed.result.status, 0) << allowed.result.err;
    EXPECT_TRUE(SentList(allowed, 5)) << name << "\n" << allowed.log;

    const ListRun other = Render(dir, name, {"--allow-folder", (dir.Path() / "patch").string()});
    EXPECT_TRUE(SentList(other, 2)) << name << "\n" << other.log;
  }
  EXPECT_EQ(FileBytes(outside), "a;\r\nb;\r\n");
}

// Makes a symbolic link at `link` to `target`; empty, or why it could not be made.
std::string MakeLink(const fs::path& target, const fs::path& link, bool folder) {
#if defined(_WIN32)
  // The C++ library of the Windows build makes none: the system call does (under Wine, a link of the
  // Linux side).
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
  if (CreateSymbolicLinkW(link.c_str(), fs::path(target).make_preferred().c_str(), flags) == 0)
    return "CreateSymbolicLinkW: error " + std::to_string(GetLastError());
  // Wine follows the links of the Linux side but answers this call without making one.
  std::error_code ec;
  return fs::exists(fs::symlink_status(link, ec)) ? std::string() : "CreateSymbolicLinkW made no link";
#else
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return ec ? ec.message() : std::string();
#endif
}

// A render of a patch into an out folder, with more arguments; answers the exit status.
using Renderer =
    std::function<int(const fs::path& patch, const fs::path& out, const std::vector<std::string>& extra)>;

// Links are followed before the folder rule: a sub-folder of the patch's that leads elsewhere is outside
// (nothing read, written or deleted there), and a list file that is a link inside the folder is read
// and saved through: its target gets the save, and the link stays. Empty, or why no links could be made.
std::string CheckLinks(const fs::path& root, const Renderer& render) {
  fs::create_directories(root / "patch/data");
  fs::create_directories(root / "elsewhere");
  const fs::path outside = root / "elsewhere/o.txt";
  const fs::path target = root / "patch/data/real.txt";
  std::ofstream(outside, std::ios::binary) << "a;\r\nb;\r\n";
  std::ofstream(target, std::ios::binary) << "r;\r\ns;\r\n";
  const std::string made = MakeLink(root / "elsewhere", root / "patch/sub", true) +
                           MakeLink("data/real.txt", root / "patch/ln.txt", false);
  if (!made.empty()) return made;
  const fs::path patch = root / "patch/links.json";
  std::ofstream(patch, std::ios::binary) << R"({"frames": 4096, "block_size": 512, "modules": [
      {"id": "out", "module": "TQ_TextList", "pins": {"File Name": "sub/o.txt", "Read/Write Mode": 2}},
      {"id": "in", "module": "TQ_TextList", "pins": {"File Name": "ln.txt", "Read/Write Mode": 2}}],
    "events": [
      {"frame": 512, "gui_set": {"out:Selection": 0, "in:Selection": 0}},
      {"frame": 1024, "gui_set": {"out:Text I/O": "x", "out:Write": 1, "in:Text I/O": "x", "in:Write": 1}},
      {"frame": 1536, "gui_set": {"out:Write": 0, "in:Write": 0}},
      {"frame": 2048, "gui_set": {"out:Clear List": 1}},
      {"frame": 2560, "gui_set": {"out:Clear List": 0}}]})";
  const fs::path log = root / "log.jsonl";
  EXPECT_EQ(render(patch, root / "out", {"--log", log.string()}), 0);
  const std::string text = FileBytes(log);
  EXPECT_NE(text.find(R"("module":"out","request":"path","pin":"File Name","error":"\"sub/o.txt\" is a link )"
                      R"(leading outside the patch's folder)"),
            std::string::npos)
      << text;
  EXPECT_EQ(FileBytes(outside), "a;\r\nb;\r\n");
  EXPECT_NE(text.find(R"("module":"in","request":"gui_request","opcode":16,"text":"r,s")"),
            std::string::npos);
  EXPECT_EQ(FileBytes(target), "x;\r\ns;\r\n");
  std::error_code ec;
  EXPECT_TRUE(fs::exists(fs::symlink_status(root / "patch/ln.txt", ec)));
  EXPECT_EQ(FileBytes(root / "patch/ln.txt"), "x;\r\ns;\r\n") << "the link stays and leads to the target";
  // A link that leads out is refused like "../elsewhere/o.txt": --allow-folder lets it in.
  EXPECT_EQ(render(patch, root / "out2", {"--allow-folder", (root / "elsewhere").string()}), 0);
  EXPECT_FALSE(fs::exists(outside)) << "allowed: written, then cleared";
  return {};
}

TEST(TextListRender, LinksAreFollowedBeforeTheFolderRule) {
  ScratchDir dir;
  const std::string refused = CheckLinks(
      dir.Path(), [](const fs::path& patch, const fs::path& out, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"render", patch.string(), "--out", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = RunVoltkit(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status;
      });
  // The Windows build's own run under Wine cannot make links (the call answers without one): the
  // Linux tests run it on links of their own, below.
  if (!refused.empty()) GTEST_SKIP() << "no links can be made here: " << refused;
}

#if !defined(_WIN32)
// The Windows build under Wine, on links of the Linux side (Wine resolves them as Windows resolves
// links and reparse points).
TEST(TextListRender, TheWindowsBuildFollowsTheLinksWineShows) {
  if (!HasWin32Build()) GTEST_SKIP() << "no Windows build at " << Win32Build();
  ScratchDir dir;
  const std::string refused = CheckLinks(dir.Path(), [&](const fs::path& patch, const fs::path& out,
                                                         const std::vector<std::string>& extra) {
    std::string args = "render";
    std::vector<std::string> all{patch.string(), "--out", out.string(), "--modules", Win32Modules().string()};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const std::string& a : all) args.append(" ").append(Quote(a));
    std::string ignored;
    return RunWindows(args, dir.Path(), ignored);
  });
  EXPECT_EQ(refused, "");
}
#endif

// One run of a GUI-driven session: the file before, the placement's settings, the events; what the file
// holds after the run (nothing: deleted), what the GUI records and the request log must show.
struct Session {
  const char* name;
  std::optional<std::string> file;  // the list file before the run
  std::string pins;                 // more "pins" of the placement, after "File Name"
  std::string gui;                  // its "gui" field, or empty
  std::string events;               // the patch's events; a last one records the final state
  std::optional<std::string> after;
  // (event, text): the GUI record line written after that event ("last": the final one) holds the text.
  std::vector<std::pair<std::string, std::string>> records;
  std::vector<std::string> logged;  // texts the request log holds
  std::vector<std::string> not_logged = {};
  std::vector<std::string> args = {};  // more arguments of voltkit render
};

std::string Lines(std::initializer_list<const char*> entries) {
  std::string bytes;
  for (const char* e : entries) bytes.append(e).append(";\r\n");
  return bytes;
}

// Entries "e000", "e001", ... of five characters each (with their ";"), the first `count` of them, the
// one at `changed` replaced by `text`.
std::string Numbered(int count, int changed = -1, const std::string& text = {}) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "e%03d", i);
    bytes.append(i == changed ? text : std::string(entry)).append(";\r\n");
  }
  return bytes;
}

// 200 entries "e000" .. "e199" and an empty one: 1001 characters.
std::string LongFile(int changed = -1, const std::string& text = {}) {
  return Numbered(200, changed, text) + ";\r\n";
}

// Write "B" at item 1 after selecting it. The answer to a selection reaches "Text I/O" after the block:
// the record line of the next event shows it, and the text to write is set after it.
constexpr const char* kWriteB = R"(
    {"frame": 512, "gui_set": {"list:Selection": 1}},
    {"frame": 1536, "gui_set": {"list:Write": 0}},
    {"frame": 2048, "gui_set": {"list:Text I/O": "B", "list:Write": 1}},
    {"frame": 2560, "gui_set": {"list:Write": 0}})";

struct SessionRun {
  CliResult result;
  std::string log;
  std::vector<std::string> records;  // the GUI record's lines
  std::optional<std::string> file;
};

SessionRun RunSession(const ScratchDir& dir, const Session& s) {
  const fs::path folder = dir.Path() / s.name;
  fs::create_directories(folder);
  if (s.file) dir.Write(std::string(s.name) + "/l.txt", *s.file);
  std::string patch = R"({"frames": 8192, "block_size": 512, "modules": [
      {"id": "list", "module": "TQ_TextList", "pins": {"File Name": "l.txt")";
  if (!s.pins.empty()) patch += ", " + s.pins;
  patch += "}";
  if (!s.gui.empty()) patch += R"(, "gui": )" + s.gui;
  patch += R"(}], "events": [)" + s.events + R"(,
      {"frame": 7680, "gui_set": {"list:Write": 0}}],
    "record": {"gui.jsonl": ["list:Selection", "list:Index", "list:#7", "list:List", "list:Text I/O"]}})";
  const fs::path patch_file = dir.Write(std::string(s.name) + "/list.json", patch);
  const fs::path log = folder / "log.jsonl";
  std::vector<std::string> args{"render", patch_file.string(), "--out", (folder / "out").string(),
                                "--log",  log.string()};
  args.insert(args.end(), s.args.begin(), s.args.end());
  SessionRun run{RunVoltkit(args), FileBytes(log), {}, std::nullopt};
  std::istringstream records(FileBytes(folder / "out/gui.jsonl"));
  for (std::string line; std::getline(records, line);) run.records.push_back(line);
  if (fs::exists(folder / "l.txt")) run.file = FileBytes(folder / "l.txt");
  return run;
}

void CheckSession(const Session& s, const SessionRun& run) {
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.file, s.after);
  for (const auto& [event, text] : s.records) {
    const std::string mark = "\"event\":\"" + event + "\"";
    const std::string* line = nullptr;
    for (const std::string& l : run.records) {
      if (l.find(mark) != std::string::npos) line = &l;
    }
    if (event == "last" && !run.records.empty()) line = &run.records.back();
    ASSERT_NE(line, nullptr) << event;
    EXPECT_NE(line->find(text), std::string::npos) << event << ": " << *line;
  }
  for (const std::string& text : s.logged) EXPECT_NE(run.log.find(text), std::string::npos) << text;
  for (const std::string& text : s.not_logged) EXPECT_EQ(run.log.find(text), std::string::npos) << text;
}

TEST(TextListRender, SessionsDrivenByGuiEvents) {
  const std::string twenty_zeros = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  const std::vector<Session> sessions{
      // The modes: Passive saves at the end; Active Refresh never saves; Immediate Save at once. A switch
      // to Active Refresh before the end tells the last two apart: only a saved write outlives it.
      {"Passive",
       Lines({"a", "b"}),
       "",
       "",
       kWriteB,
       Lines({"a", "B"}),
       {{"last", R"("list:Text I/O":"B")"}},
       {}},
      {"PassiveThenRefresh",
       Lines({"a", "b"}),
       "",
       "",
       std::string(kWriteB) + R"(, {"frame": 3584, "set": {"list:Read/Write Mode": 1}})",
       Lines({"a", "b"}),
       {},
       {}},
      {"ImmediateSaveThenRefresh",
       Lines({"a", "b"}),
       R"("Read/Write Mode": 2)",
       "",
       std::string(kWriteB) + R"(, {"frame": 3584, "set": {"list:Read/Write Mode": 1}})",
       Lines({"a", "B"}),
       {},
       {}},
      {"ActiveRefresh", Lines({"a", "b"}), R"("Read/Write Mode": 1)", "", kWriteB, Lines({"a", "b"}), {}, {}},
      // "List Size" 2 keeps two of five entries, and a save writes only those; index 3 is past it.
      {"ListSizeCut",
       Lines({"1", "2", "3", "4", "5"}),
       R"("List Size": 2)",
       R"({"restored": true, "pins": {"List Size": 2}})",
       R"({"frame": 512, "gui_set": {"list:Selection": 1}},
          {"frame": 1536, "gui_set": {"list:Selection": 3}},
          {"frame": 2560, "gui_set": {"list:Selection": 0}},
          {"frame": 3584, "gui_set": {"list:Text I/O": "x", "list:Write": 1}},
          {"frame": 4096, "gui_set": {"list:Write": 0}})",
       Lines({"x", "2", "3", "4", "5"}),
       {{"events[1]", R"("list:Text I/O":"2")"}, {"events[2]", R"("list:Text I/O":"2")"}},
       {R"("opcode":16,"text":"1,2")"}},
      // 1001 characters: the warning, answered by the patch. OK loads the file cut at "List Size", and a
      // write then saves the list with the entries past the cut as they were; Cancel leaves the list
      // empty and the file whole, written to or not; a run that gives no answer answers Cancel.
      {"LongFileOk",
       LongFile(),
       R"("List Size": 3)",
       R"({"restored": true, "pins": {"List Size": 3}, "dialog": "OK"})",
       kWriteB,
       LongFile(1, "B"),
       {{"events[1]", R"("list:Text I/O":"e001")"}},
       {R"("request":"dialog","caption":"TQ_TextList - Warning","text":"File exceeds maximum number of )"
        R"(characters.\n\nClick OK to proceed with truncated list,\nCancel to abort loading file.\n\n)"
        R"(Caution: File will be truncated if truncated list is changed","answer":"OK")",
        R"("opcode":16,"text":"e000,e001,e002")"}},
      {"LongFileCancel",
       LongFile(),
       R"("List Size": 3)",
       R"({"restored": true, "pins": {"List Size": 3}, "dialog": "Cancel"})",
       kWriteB,
       LongFile(),
       {{"events[1]", R"("list:Text I/O":"")"}},
       {R"("answer":"Cancel")", R"("opcode":16,"text":",B")"}},
      {"LongFileNoAnswer",
       LongFile(),
       R"("List Size": 3)",
       R"({"restored": true, "pins": {"List Size": 3}})",
       kWriteB,
       LongFile(),
       {{"events[1]", R"("list:Text I/O":"")"}},
       {R"("request":"dialog","caption":"TQ_TextList - Warning")", R"("answer":null)"}},
      // Selections: 25 is past "List Size" 20 and ignored; 3 is past the two items and shows nothing.
      {"SelectionOutOfRange",
       Lines({"a", "b"}),
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Selection": 1}},
          {"frame": 1536, "gui_set": {"list:Selection": 25}},
          {"frame": 2560, "gui_set": {"list:Selection": 3}})",
       Lines({"a", "b"}),
       {{"events[1]", R"("list:List":1,"list:Text I/O":"b")"},
        {"events[2]", R"("list:List":1,"list:Text I/O":"b")"},
        {"last", R"("list:List":3,"list:Text I/O":"")"}},
       {}},
      {"WritePastTheEnd",
       Lines({"a", "b"}),
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Selection": 4}},
          {"frame": 1536, "gui_set": {"list:Text I/O": "x", "list:Write": 1}},
          {"frame": 2048, "gui_set": {"list:Write": 0}})",
       Lines({"a", "b", "", "", "x"}),
       {{"last", R"("list:Text I/O":"x")"}},
       {R"("opcode":16,"text":"a,b,,,x")"}},
      // Markup lines cannot be selected and are kept on save; ">|head" shows as "head".
      {"MarkupKept",
       Lines({">-", "a", ">|head"}),
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Selection": 1}},
          {"frame": 1536, "gui_set": {"list:Selection": 0}},
          {"frame": 2560, "gui_set": {"list:Text I/O": "A", "list:Write": 1}},
          {"frame": 3072, "gui_set": {"list:Write": 0}})",
       Lines({">-", "A", ">|head"}),
       {{"events[1]", R"("list:Text I/O":"head")"}, {"last", R"("list:Text I/O":"A")"}},
       {}},
      {"ClearListDeletesTheFile",
       Lines({"a", "b"}),
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Clear List": 1}},
          {"frame": 1024, "gui_set": {"list:Clear List": 0}})",
       std::nullopt,
       {},
       {R"("opcode":16,"text":"")"}},
      // Any of the three index pins moves the other two; the "List" output follows the answer.
      {"IndexPinsKeptEqual",
       Lines({"a", "b", "c", "d"}),
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Index": 3}},
          {"frame": 1536, "gui_set": {"list:#7": 1}})",
       Lines({"a", "b", "c", "d"}),
       {{"events[0]", R"("list:Selection":3,"list:Index":3,"list:#7":3,)"},
        {"events[1]", R"("list:Selection":1,"list:Index":1,"list:#7":1,"list:List":3,"list:Text I/O":"d")"},
        {"last", R"("list:Selection":1,"list:Index":1,"list:#7":1,"list:List":1,"list:Text I/O":"b")"}},
       {}},
      // Before the file is read: twenty "0" entries for a fresh placement, "List Size" of a restored one.
      {"PlaceholderFresh",
       std::nullopt,
       "",
       "",
       R"({"frame": 512, "gui_set": {"list:Write": 0}})",
       std::nullopt,
       {},
       {R"("opcode":16,"text":")" + twenty_zeros + "\""}},
      {"PlaceholderRestored",
       std::nullopt,
       R"("List Size": 3)",
       R"({"restored": true, "pins": {"List Size": 3}})",
       R"({"frame": 512, "gui_set": {"list:Write": 0}})",
       std::nullopt,
       {},
       {R"("opcode":16,"text":"0,0,0")"}},
  };
  ScratchDir dir;
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    CheckSession(s, RunSession(dir, s));
  }
}

// Whatever the list did not change stays in the file byte for byte: entries past "List Size", text the
// list does not read; a "List Size" change saves only a written list; a new list is saved before another
// file is named.
TEST(TextListRender, NothingTheListDidNotChangeIsLost) {
  const char* kRefused = R"("request":"dsp_note","value":0,"text":"TQ_TextList: )";
  constexpr const char* kWriteX = R"(
      {"frame": 512, "gui_set": {"list:Selection": 0}},
      {"frame": 1024, "gui_set": {"list:Text I/O": "x", "list:Write": 1}},
      {"frame": 1536, "gui_set": {"list:Write": 0}})";
  const std::vector<Session> sessions{
      {"ListSizeRaised",
       Numbered(30),
       R"("List Size": 20)",
       R"({"restored": true, "pins": {"List Size": 20}})",
       R"({"frame": 512, "set": {"list:List Size": 40}})",
       Numbered(30),
       {},
       {R"("opcode":16,"text":"e000,e001)"}},
      // A fresh placement: the GUI object writes its 20 before the patch's 5 is taken.
      {"FreshPlacementWithAListSize",
       Numbered(120),
       R"("List Size": 5)",
       "",
       R"({"frame": 512, "gui_set": {"list:Write": 0}})",
       Numbered(120),
       {},
       {R"("opcode":16,"text":"e000,e001,e002,e003,e004")"}},
      {"PassiveWriteIntoACutList",
       Numbered(30),
       R"("List Size": 20)",
       R"({"restored": true, "pins": {"List Size": 20}})",
       kWriteB,
       Numbered(30, 1, "B"),
       {},
       {}},
      {"ImmediateSaveIntoACutList",
       Numbered(30),
       R"("List Size": 20, "Read/Write Mode": 2)",
       R"({"restored": true, "pins": {"List Size": 20}})",
       std::string(kWriteB) + R"(, {"frame": 3584, "set": {"list:Read/Write Mode": 1}})",
       Numbered(30, 1, "B"),
       {},
       {}},
      {"FileNameChangeAfterAWriteIntoACutList",
       Numbered(30),
       R"("List Size": 20)",
       R"({"restored": true, "pins": {"List Size": 20}})",
       std::string(kWriteB) + R"(, {"frame": 3584, "set": {"list:File Name": "m.txt"}})",
       Numbered(30, 1, "B"),
       {},
       {}},
      {"NewListSavedBeforeAFileNameChange",
       std::nullopt,
       "",
       "",
       std::string(kWriteX) + R"(, {"frame": 2048, "set": {"list:File Name": "m.txt"}})",
       Lines({"x"}),
       {},
       {}},
      // Text the list does not read: the file is never saved over, and the log says why.
      {"LineFeedsAlone",
       std::string("one;\ntwo;\n"),
       R"("Read/Write Mode": 2)",
       "",
       kWriteX,
       std::string("one;\ntwo;\n"),
       {},
       {kRefused, "is not saved over it"}},
      {"CrLfWithoutSemicolons",
       std::string("one\r\ntwo\r\n"),
       "",
       "",
       kWriteX,
       std::string("one\r\ntwo\r\n"),
       {},
       {kRefused}},
      {"ALastEntryWithoutItsTerminator",
       std::string("a;\r\nb;\r\nc"),
       R"("Read/Write Mode": 2)",
       "",
       kWriteB,
       std::string("a;\r\nb;\r\nc"),
       {{"events[1]", R"("list:Text I/O":"b")"}},
       {kRefused}},
      // Blank lines after the last entry are the list's format: saved, and kept.
      {"BlankLinesAfterTheLastEntry",
       std::string("a;\r\nb;\r\n\r\n"),
       R"("Read/Write Mode": 2)",
       "",
       kWriteB,
       std::string("a;\r\nB;\r\n\r\n"),
       {},
       {},
       {"dsp_note"}},
  };
  ScratchDir dir;
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    CheckSession(s, RunSession(dir, s));
  }
}

// A host that is not ours answers 1 to every request it does not know: the long file's warning is still
// put to the user (Linux: on stderr, answered Cancel), the patch's answer (which only our host knows)
// is not taken, and the file stays whole however it is written to.
TEST(TextListRender, AForeignHostsAnswersNeverStandForTheUsers) {
  for (const char* answer : {"1", "1073741824"}) {
    SCOPED_TRACE(answer);
    Session s{"ForeignHost",
              LongFile(),
              R"("List Size": 3, "Read/Write Mode": 2)",
              R"({"restored": true, "pins": {"List Size": 3}, "dialog": "OK"})",
              kWriteB,
              LongFile(),
              {{"events[1]", R"("list:Text I/O":"")"}},
              {},
              {R"("request":"dialog")", R"("opcode":64)"},
              {"--foreign-host", answer}};
    ScratchDir dir;
#if defined(_WIN32)
    CheckSession(s, RunSession(dir, s));
#else
    // The module's own stderr, caught where it writes.
    const fs::path caught = dir.Path() / "stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 2);
    close(file);
    const SessionRun run = RunSession(dir, s);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    CheckSession(s, run);
    EXPECT_NE(FileBytes(caught).find("TQ_TextList - Warning: File exceeds maximum number of characters."),
              std::string::npos)
        << FileBytes(caught);
#endif
  }
}

// A save that fails leaves the old file whole and no temporary beside it. Linux: no file of the process
// may grow past 4096 bytes (a full disk, which stops root too); Windows: a folder holds the name of the
// temporary file.
TEST(TextListRender, AFailedSaveLeavesTheOldFileWhole) {
  ScratchDir dir;
  fs::create_directories(dir.Path() / "s");
  const std::string old = Lines({"old", "lines"});
  dir.Write("s/l.txt", old);
  const std::string big(6000, 'n');
  const fs::path patch = dir.Write("s/list.json", R"({"frames": 4096, "block_size": 512, "modules": [
      {"id": "list", "module": "TQ_TextList", "pins": {"File Name": "l.txt", "Read/Write Mode": 2}}],
      "events": [{"frame": 512, "gui_set": {"list:Text I/O": ")" +
                                                      big + R"(", "list:Write": 1}},
                 {"frame": 1024, "gui_set": {"list:Write": 0}}]})");
#if defined(_WIN32)
  fs::create_directories(dir.Path() / "s/l.txt.saving");
  const CliResult r = RunVoltkit({"render", patch.string(), "--out", (dir.Path() / "out").string()});
  fs::remove(dir.Path() / "s/l.txt.saving");
#else
  CliResult r;
  {
    const textlist::test::FullDisk full(4096);
    r = RunVoltkit({"render", patch.string(), "--out", (dir.Path() / "out").string()});
  }
#endif
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FileBytes(dir.Path() / "s/l.txt"), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "s"))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"l.txt", "list.json"}));
}

// In Active Refresh each placement's thread reloads its file beside the render and sends its list to the
// GUI object; the native-tsan preset runs this test under ThreadSanitizer. A reload comes every 50 ms of
// the machine's time, so how many land within a short render is the machine's affair: every one that
// does arrives whole. (host_gui_test shows a module thread's message reaching the GUI object every time.)
TEST(TextListRender, RefreshThreadsReloadBesideTheRender) {
  ScratchDir dir;
  std::string modules;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    dir.Write("l" + n + ".txt", Lines({"entry", n.c_str()}));
    modules += std::string(i > 0 ? "," : "") + R"({"id": "list)" + n +
               R"(", "module": "TQ_TextList", "pins": {"File Name": "l)" + n +
               R"(.txt", "Read/Write Mode": 1}})";
  }
  std::string events;
  for (int frame = 512; frame < 32768; frame += 512) {
    events += std::string(events.empty() ? "" : ",") + R"({"frame": )" + std::to_string(frame) +
              R"(, "gui_set": {"list0:Index": )" + std::to_string(frame / 512 % 2) + "}}";
  }
  const fs::path patch = dir.Write("many.json", R"({"frames": 32768, "block_size": 64, "modules": [)" +
                                                    modules + R"(], "events": [)" + events + "]}");
  const fs::path log = dir.Path() / "log.jsonl";
  const CliResult r =
      RunVoltkit({"render", patch.string(), "--out", dir.Path().string(), "--log", log.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = FileBytes(log);
  for (size_t at = text.find(R"("thread":"module")"); at != std::string::npos;
       at = text.find(R"("thread":"module")", at + 1)) {
    const size_t line = text.rfind('\n', at) + 1;
    EXPECT_EQ(text.substr(line, text.find('\n', at) - line).find("error"), std::string::npos);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(text.find(R"("module":"list)" + std::to_string(i) +
                        R"(","request":"gui_request","opcode":16,"text":"entry,)" + std::to_string(i) + "\""),
              std::string::npos)
        << i;
  }
}

// The list patches/demo/textlist-setlist.json browses, as scripts/textlist-demo.sh writes it.
std::string Setlist() {
  return Lines({">- set one -", "opening", "blue hour", "north road", "glass", "paper kites",
                ">|the long one", ">- set two -", "slow dance", "harbour lights", "second wind", "fireflies",
                "low tide", "goodnight"});
}

// The demo browses and edits a generated list by GUI events: the record line after each answer shows
// the selected text, the host's list follows every write, and the file ends as the last edit left it.
TEST(TextListRender, TheSetlistDemoBrowsesAndEditsItsList) {
  ScratchDir dir;
  const fs::path demo = fs::path(VK_SOURCE_DIR) / "patches/demo/textlist-setlist.json";
  dir.CopyPatch(demo);
  dir.Write("setlist.txt", Setlist());
  const CliResult r =
      RunVoltkit({"render", (dir.Path() / "textlist-setlist.json").string(), "--out",
                  (dir.Path() / "out").string(), "--log", (dir.Path() / "log.jsonl").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The lines of the paint events, one after each answer has arrived.
  std::vector<std::string> shown;
  std::istringstream records(FileBytes(dir.Path() / "out/setlist.jsonl"));
  const std::string text_key = "\"list:Text I/O\":\"";
  for (std::string line; std::getline(records, line);) {
    const size_t at = line.find(text_key);
    ASSERT_NE(at, std::string::npos) << line;
    const std::string index = "\"list:List\":";
    const size_t list = line.find(index);
    const std::string value = line.substr(at + text_key.size(), line.rfind('"') - at - text_key.size());
    shown.push_back(line.substr(list + index.size(), line.find(',', list) - list - index.size()) + " " +
                    value);
  }
  // Lines 0 (open), then per action: its own line, (a write's fall,) the look.
  const std::vector<std::string> looks{
      "2 north road", "5 the long one", "9 fireflies",  "9 fireflies (acoustic)",
      "0 opening",    "11 goodnight",   "11 goodnight", "12 ",
      "12 last call", "12 last call",   "0 ",           "0 soundcheck"};
  std::vector<std::string> got;
  const std::string log = FileBytes(dir.Path() / "log.jsonl");
  std::istringstream events(FileBytes(demo));
  // The paint events are the looks: find their indices in the patch.
  std::vector<size_t> paints;
  size_t event = 0;
  for (std::string line; std::getline(events, line);) {
    if (line.find("\"frame\"") == std::string::npos) continue;
    if (line.find("\"paint\"") != std::string::npos) paints.push_back(event);
    ++event;
  }
  ASSERT_EQ(paints.size(), looks.size());
  for (const size_t p : paints) got.push_back(shown.at(p + 1));
  EXPECT_EQ(got, looks);
  for (const char* list : {"fireflies (acoustic),low tide,goodnight\"", "low tide,>- encore -,goodnight\"",
                           ">- encore -,goodnight,last call\"", "\"opcode\":16,\"text\":\"\"",
                           "\"opcode\":16,\"text\":\"soundcheck\""}) {
    EXPECT_NE(log.find(list), std::string::npos) << list;
  }
  EXPECT_EQ(FileBytes(dir.Path() / "setlist.txt"), Lines({"soundcheck"}));
#if !defined(_WIN32)
  // The script writes the same list.
  const fs::path made = dir.Path() / "made";
  const std::string command = "bash '" + (fs::path(VK_SOURCE_DIR) / "scripts/textlist-demo.sh").string() +
                              "' '" + made.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(FileBytes(made / "setlist.txt"), Setlist());
  EXPECT_EQ(FileBytes(made / "textlist-setlist.json"), FileBytes(dir.Path() / "textlist-setlist.json"));
#endif
}

// The demo edits the list beside its patch: where it lies, in the repository, it is refused, by render and
// by paint, before anything is written, with the script that prepares a folder for it.
TEST(TextListRender, TheSetlistDemoIsNotRunInTheRepository) {
  ScratchDir dir;
  const fs::path demo = fs::path(VK_SOURCE_DIR) / "patches/demo/textlist-setlist.json";
  const std::string patch = host::PathText(demo);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", patch, "--out", host::PathText(dir.Path())},
        std::vector<std::string>{"paint", patch, "--module", "list", "--out",
                                 host::PathText(dir.Path() / "list.png")}}) {
    SCOPED_TRACE(args[0]);
    const CliResult r = RunVoltkit(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "voltkit: " + patch +
                         ": this patch edits the files beside it, so it is not run where it lies: "
                         "scripts/textlist-demo.sh FOLDER copies it with its files into a folder of its own; "
                         "then render FOLDER/textlist-setlist.json --out FOLDER\n");
    EXPECT_TRUE(dir.Files().empty());
  }
}

}  // namespace
}  // namespace vk::test
