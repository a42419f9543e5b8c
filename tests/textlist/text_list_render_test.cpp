// TQ_TextList through `voltkit render`: the file it loads, and the names of "File Name" the host
// refuses (absolute ones, ones climbing out of the patch's folder) unless --allow-folder holds them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Renders a patch placing one text list on `file_name`; answers the CLI's result and the request log.
struct ListRun {
  CliResult result;
  std::string log;
};

ListRun Render(const ScratchDir& dir, const std::string& file_name,
               const std::vector<std::string>& extra = {}) {
  std::string name_json;
  for (const char c : file_name) {
    if (c == '\\' || c == '"') name_json.push_back('\\');
    name_json.push_back(c);
  }
  const fs::path patch = dir.Write("patch/list.json", R"({"frames": 512, "block_size": 256, "modules": [
      {"id": "list", "module": "TQ_TextList", "pins": {"File Name": ")" +
                                                          name_json + R"("}}]})");
  const fs::path log = dir.Path() / "log.jsonl";
  std::vector<std::string> args{"render", patch.string(), "--out", dir.Path().string(),
                                "--log",  log.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  ListRun run{RunVoltkit(args), {}};
  run.log = ReadText(log);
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
    const ListRun refused = Render(dir, name);
    ASSERT_EQ(refused.result.status, 0) << refused.result.err;
    EXPECT_TRUE(SentList(refused, 2)) << name << "\n" << refused.log;
    EXPECT_NE(refused.log.find("pass --allow-folder"), std::string::npos) << name;  // also on stderr

    const ListRun allowed = Render(dir, name, {"--allow-folder", (dir.Path() / "elsewhere").string()});
    ASSERT_EQ(allowed.result.status, 0) << allowed.result.err;
    EXPECT_TRUE(SentList(allowed, 5)) << name << "\n" << allowed.log;

    const ListRun other = Render(dir, name, {"--allow-folder", (dir.Path() / "patch").string()});
    EXPECT_TRUE(SentList(other, 2)) << name << "\n" << other.log;
  }
  EXPECT_EQ(ReadText(outside), "a;\r\nb;\r\n");
}

}  // namespace
}  // namespace vk::test
