// Where the names a patch gives may lead: the files a render writes lie inside --out, the libraries it
// loads are named modules in the modules folder (a library path only inside a folder --allow-folder
// names), and the WAV files and text pin files it reads lie in the patch's folder (or an allowed one),
// each compared as the file system resolves the name. Also: the words of a patch are printed escaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "host/path_text.h"
#include "host/text_pin_path.h"
#include "tests/host/host_fixture.h"
#include "tests/support/file_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vk::test {
namespace {

namespace fs = std::filesystem;

// The folders of the link fixture (made at configure time, so that both builds see real links):
// inside/dir_link -> ../outside, inside/file_link.wav -> ../outside/secret.wav.
// Made absolute here: on Windows a name from the Linux side ("/work/...") takes the current drive.
const fs::path kLinks = fs::absolute(VK_LINK_FIXTURE);

void SetMark(const fs::path& file) {
#if defined(_WIN32)
  SetEnvironmentVariableW(L"VK_CONSTRUCTOR_MARK", file.c_str());
#else
  setenv("VK_CONSTRUCTOR_MARK", file.c_str(), 1);
#endif
}

// A scratch folder holding the patch (patch/), the out folder (out/) and a file of the user's beside
// them (victim.txt).
class PatchPaths : public ::testing::Test {
 protected:
  PatchPaths() {
    fs::create_directories(dir_.Path() / "patch");
    dir_.Write("victim.txt", "victim");
    SetMark(dir_.Path() / "mark.txt");
  }
  ~PatchPaths() override { SetMark(""); }

  CliResult Render(const std::string& patch, std::vector<std::string> extra = {}) {
    const fs::path file = dir_.Write("patch/patch.json", patch);
    std::vector<std::string> args{"render",    host::PathText(file), "--out", host::PathText(out_),
                                  "--modules", VK_HOST_FIXTURES};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVoltkit(args);
  }
  // A patch of one Host Probe whose output each of `files` records.
  static std::string Recording(const std::vector<std::string>& files) {
    std::string record;
    for (const std::string& file : files)
      record += (record.empty() ? "" : ", ") + nlohmann::json(file).dump() + ": [\"p:Out\"]";
    return R"({"frames": 256, "modules": [{"id": "p", "module": "host_probe"}], "record": {)" + record + "}}";
  }
  // Nothing of the user's changed and nothing was written: the victim whole, no mark, out/ empty.
  void ExpectNothingWritten() {
    EXPECT_EQ(FileBytes(dir_.Path() / "victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(dir_.Path() / "mark.txt"));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(out_, ec) || !fs::exists(out_));
  }

  ScratchDir dir_;
  fs::path out_ = dir_.Path() / "out";
};

TEST_F(PatchPaths, RecordsLeadingOutOfTheOutFolderAreRefusedBeforeTheRender) {
  std::vector<std::string> names{"../victim.txt", "sub/../../victim.txt",
                                 host::PathText(dir_.Path() / "victim.txt"), "../victim.jsonl"};
#if defined(_WIN32)
  // The names Windows reads otherwise than they are written, drive letters, UNC names and devices.
  for (const char* name : {"..\\victim.txt", "...\\victim.txt", ".. \\victim.txt", "..\\victim.txt.",
                           "..::$DATA\\victim.txt", "\\\\server\\share\\x.wav", "//server/share/x.wav",
                           "COM1.wav", "AUX.txt", "nul", "Q:x.wav", "\\x.wav"})
    names.push_back(name);
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const CliResult r = Render(Recording({"fine.wav", name}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("record[\"" + name + "\"]: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies outside the --out folder"), std::string::npos) << r.err;
    ExpectNothingWritten();
  }
  // Names that stay inside, ".." and absolute ones included, are written as before.
  const CliResult r = Render(Recording({"sub/../a.wav", host::PathText(out_ / "b.wav"), "c/d.wav"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadChannel(out_ / "a.wav").size(), 256u);
  EXPECT_EQ(ReadChannel(out_ / "b.wav").size(), 256u);
  EXPECT_EQ(ReadChannel(out_ / "c" / "d.wav").size(), 256u);
}

TEST_F(PatchPaths, LinksLeadingOutAreRefusedForOutputsSourcesAndTextPins) {
  const std::string secret = FileBytes(kLinks / "outside" / "secret.wav");
  // Outputs: a linked folder and a linked file, with --out the folder that holds the links.
  for (const char* name : {"dir_link/x.wav", "file_link.wav"}) {
    SCOPED_TRACE(name);
    const CliResult r =
        RunVoltkit({"render", host::PathText(dir_.Write("patch/patch.json", Recording({name}))), "--out",
                    host::PathText(kLinks / "inside"), "--modules", VK_HOST_FIXTURES});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("lies outside the --out folder"), std::string::npos) << r.err;
  }
  EXPECT_EQ(FileBytes(kLinks / "outside" / "secret.wav"), secret);
  EXPECT_EQ(fs::exists(kLinks / "outside" / "x.wav"), false);

  // A source through a link: the allowed folder holds the link, not the file it leads to.
  const std::string source = R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe"}],
    "sources": [{"to": "p:In", "signal": "wav", "file": )" +
                             nlohmann::json(host::PathText(kLinks / "inside" / "file_link.wav")).dump() +
                             "}]}";
  const CliResult r = Render(source, {"--allow-folder", host::PathText(kLinks / "inside")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("sources[0].file: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lies outside the patch's folder"), std::string::npos) << r.err;
  // With the folder it leads to allowed too, it is read (and found to be no WAV file).
  const CliResult allowed = Render(source, {"--allow-folder", host::PathText(kLinks)});
  EXPECT_EQ(allowed.status, 2);
  EXPECT_NE(allowed.err.find("not a WAV file"), std::string::npos) << allowed.err;

  // A text pin's file through a link out of the patch's folder.
  std::string refusal;
  for (const char* name : {"dir_link/secret.wav", "file_link.wav", "dir_link/new.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host::ResolveTextPinPath(name, kLinks / "inside", {}, refusal));
    EXPECT_TRUE(host::ResolveTextPinPath(name, kLinks / "inside", {kLinks / "outside"}, refusal));
  }
}

TEST_F(PatchPaths, ALibraryPathIsLoadedOnlyInsideAnAllowedFolder) {
  const fs::path library = VK_CONSTRUCTOR_MARK_LIB;
  const std::string patch = R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe"},
    {"id": "x", "module": )" +
                            nlohmann::json(host::PathText(library)).dump() + "}]}";
  CliResult r = Render(patch);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("modules[1].module: \"" + host::PathText(library) + "\" is a library path outside"),
            std::string::npos)
      << r.err;
  ExpectNothingWritten();  // its constructor never ran

  // Allowed, it is loaded (and so runs) and found to be no module.
  r = Render(patch, {"--allow-folder", host::PathText(library.parent_path())});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a module library"), std::string::npos) << r.err;
  EXPECT_EQ(FileBytes(dir_.Path() / "mark.txt"), "ran");
#if defined(_WIN32)
  // A UNC name is refused without reaching the server.
  r = Render(R"({"frames": 64, "modules": [{"id": "p", "module": "\\\\server\\share\\lib.sem"}]})");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("modules[0].module: \"\\\\server\\share\\lib.sem\" is a library path outside"),
            std::string::npos)
      << r.err;
#endif
}

// A deliverable name is looked up in the modules folder only: a library planted in the current folder
// under that name (or with the build's extensions) is never loaded, by render, info or validate.
TEST_F(PatchPaths, ANameIsNeverTriedAsAPathInTheCurrentFolder) {
  const fs::path library = VK_CONSTRUCTOR_MARK_LIB;
  for (const std::string& name :
       {std::string("planted"), "planted" + std::string(host::ModuleExtension()), std::string("planted.dll")})
    fs::copy_file(library, dir_.Path() / "patch" / name);
  const fs::path before = fs::current_path();
  fs::current_path(dir_.Path() / "patch");
  const CliResult render = Render(R"({"frames": 64, "modules": [{"id": "p", "module": "planted"}]})");
  const CliResult info = RunVoltkit({"info", "planted", "--modules", VK_HOST_FIXTURES});
  const CliResult with_extension =
      RunVoltkit({"info", "planted" + std::string(host::ModuleExtension()), "--modules", VK_HOST_FIXTURES});
  fs::current_path(before);
  for (const CliResult* r : {&render, &info, &with_extension}) {
    EXPECT_EQ(r->status, 2);
    EXPECT_NE(r->err.find("unknown module \"planted"), std::string::npos) << r->err;
  }
  EXPECT_FALSE(fs::exists(dir_.Path() / "mark.txt"));
}

TEST_F(PatchPaths, WavSourcesLieInThePatchFolderOrAnAllowedOne) {
  dir_.Write("secret.wav", FloatWav(std::vector<float>(64, 0.5f), 1));
  dir_.Write("patch/own.wav", FloatWav(std::vector<float>(64, 0.25f), 1));
  auto patch = [](const std::string& file) {
    return R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe", "pins": {"Level": 0}}],
      "sources": [{"to": "p:In", "signal": "dc", "level": 0}, {"to": "p:In", "signal": "wav", "file": )" +
           nlohmann::json(file).dump() + R"(}], "record": {"out.wav": ["p:Out"]}})";
  };
  std::vector<std::string> names{"../secret.wav", host::PathText(dir_.Path() / "secret.wav")};
#if defined(_WIN32)
  names.push_back("\\\\server\\share\\secret.wav");  // never opened: that would send the user's credentials
  names.push_back("..\\secret.wav");
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const CliResult r = Render(patch(name));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("sources[1].file: \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies outside the patch's folder; pass --allow-folder"), std::string::npos) << r.err;
    ExpectNothingWritten();
  }
  CliResult r = Render(patch("own.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadChannel(out_ / "out.wav")[0], 0.25f);
  // Two --allow-folder options: each adds a folder.
  r = Render(patch("../secret.wav"),
             {"--allow-folder", host::PathText(kLinks), "--allow-folder", host::PathText(dir_.Path())});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadChannel(out_ / "out.wav")[0], 0.5f);
}

// A source that is not a file (a FIFO, a device, a folder) is refused at once, never read or waited on.
TEST_F(PatchPaths, SourcesThatAreNotFilesAreRefusedAtOnce) {
  auto patch = [](const fs::path& file) {
    return R"({"frames": 64, "modules": [{"id": "p", "module": "host_probe"}],
      "sources": [{"to": "p:In", "signal": "wav", "file": )" +
           nlohmann::json(host::PathText(file)).dump() + "}]}";
  };
  const fs::path devices = fs::absolute("/dev");
  for (const fs::path& file :
       {kLinks / "inside" / "fifo.wav", devices / "zero", devices / "urandom", kLinks / "outside"}) {
    SCOPED_TRACE(host::PathText(file));
    const CliResult r = Render(
        patch(file), {"--allow-folder", host::PathText(kLinks), "--allow-folder", host::PathText(devices)});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("sources[0]: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a file (a folder, device, pipe or socket)"), std::string::npos) << r.err;
  }
}

// The names that a file system reads otherwise than a word-by-word rule would, for a text pin's file
// with the patch in patch/ and the user's victim.txt beside it.
TEST_F(PatchPaths, TrickyNamesAreJudgedAsTheSystemResolvesThem) {
  struct Case {
    const char* name;
    bool inside;
  };
  const std::vector<Case> cases {
    {"../victim.txt", false}, {"sub/../list.txt", false},  // a text pin's name never climbs, even back in
        {"%2e%2e%2fvictim.txt", true},                     // no decoding: a name of its own
        {"\u2025/victim.txt", true},                       // TWO DOT LEADER is a name, not ".."
        {"list.txt::$DATA", true},                         // a stream of a file inside
        {"LIST~1.TXT", true},                              // an 8.3 name stays in its folder
#if defined(_WIN32)
        {"...\\victim.txt", false},  // Windows reads "..." as ".."
        {".. \\victim.txt", false},  // trailing spaces dropped
        {"..\\victim.txt", false}, {"... \\victim.txt", false}, {"..::$DATA\\victim.txt", false},
        {"list.txt. . ", true},  // trailing dots and spaces dropped: list.txt
        {"COM1", false},         // devices are never a file in the folder
        {"AUX.txt", false}, {"con", false}, {"sub\\NUL.wav", false},
        {"\\\\server\\share\\l.txt", false},  // an absolute name, UNC
        {"C:list.txt", false},                // drive-relative: absolute
#else
        {"...\\victim.txt", true},  // "\" is a character of the name on Linux
        {".. \\victim.txt", true}, {"COM1", true},
#endif
  };
  const fs::path folder = dir_.Path() / "patch";
  dir_.Write("patch/list.txt", "x;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    const auto path = host::ResolveTextPinPath(c.name, folder, {}, refusal);
    EXPECT_EQ(path.has_value(), c.inside) << refusal;
    if (path) {
      EXPECT_TRUE(host::PathInside(host::ResolvedPath(*path), host::ResolvedPath(folder)));
    }
  }
  EXPECT_FALSE(host::PathInside(host::ResolvedPath(folder / "a"), host::ResolvedPath(dir_.Path() / "pat")));
}

// Ids, module names, pin names and texts reach stderr with their control characters escaped: a patch
// cannot draw a line of its own or send the terminal a command, on a failed run or a successful one.
TEST_F(PatchPaths, ControlCharactersOfAPatchArePrintedEscaped) {
  const std::string id = R"(a\u001b]0;owned\u0007\r\nrender finished\u009b2J)";
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"frames": 64, "modules": [{"id": ")" + id + R"(", "module": "host_probe"}, {"id": ")" + id +
           R"(", "module": "host_probe"}]})",
       "a\\u001b]0;owned\\u0007\\u000d\\u000arender finished\\u009b2J"},
      {R"({"frames": 64, "modules": [{"id": "p", "module": "nope\u001b[2J"}]})", "nope\\u001b[2J"},
  };
  for (const auto& [patch, shown] : cases) {
    SCOPED_TRACE(shown);
    const CliResult r = Render(patch);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    for (const char c : r.err.substr(0, r.err.size() - 1))
      EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << r.err;
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
  }
  EXPECT_EQ(host::ShownText("tab\there \xc3\xa9\x7f"), "tab\\u0009here \xc3\xa9\\u007f");
}

}  // namespace
}  // namespace vk::test
