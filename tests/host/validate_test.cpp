// voltkit validate: a sound module passes every check, and each check fails on the fixture built with
// the fault it is there to catch; a crash fails its own check only.
#include "host/validate.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

std::filesystem::path Voltkit() {
#if defined(_WIN32)
  // The Windows build runs under Wine, where the build folder is on drive Z:.
  std::string path = "Z:" + std::string(VK_VOLTKIT);
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
#else
  return VK_VOLTKIT;
#endif
}

struct Outcome {
  int status;
  std::string text;
};

Outcome RunValidate(const std::string& module, const std::string& check, uint32_t seed = 7) {
  host::ValidateOptions options;
  options.modules = {module};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.only = check;
  options.seed = seed;
  options.level = 1;
  std::ostringstream out;
  const int status = host::Validate(options, out);
  return {status, out.str()};
}

// A check, the fixture built with the fault it is there to catch, and what its failure says.
struct FaultCase {
  const char* check;
  const char* module;
  const char* says;
};

template <size_t N>
void ExpectEachFails(const FaultCase (&cases)[N], uint32_t seed) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " on " + c.module);
    const Outcome r = RunValidate(c.module, c.check, seed);
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find(std::string("FAIL ") + c.module), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("--seed " + std::to_string(seed)), std::string::npos) << r.text;
  }
}

TEST(Validate, ASoundModulePassesEveryCheck) {
  const Outcome r = RunValidate("faulty_none", "");
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find(std::to_string(host::ValidateCheckNames().size()) + " passed, 0 failed"),
            std::string::npos)
      << r.text;
}

TEST(Validate, EveryCheckFailsOnTheModuleWithItsFault) {
  const FaultCase cases[] = {
      {"description", "faulty_text", "control characters"},
      {"open-close", "faulty_crash", "crashed"},
      {"render", "faulty_nan", "not finite"},
      {"render", "faulty_swap", "request 22"},
      {"render", "faulty_late", "late"},
      {"sample-rates", "faulty_high_rate", "not finite"},
      {"input-classes", "faulty_huge_input", "dc +1e6"},
      {"determinism", "faulty_state", "differs"},
      {"tiling", "faulty_tiling", "differs"},
  };
  ExpectEachFails(cases, 1234);
}

// The checks of the host contract, each on the fixture with the fault it is there to catch
// (tests/fixtures/faulty_contract.cpp, and faulty_open_only).
TEST(Validate, EveryContractCheckFailsOnTheModuleWithItsFault) {
  const FaultCase cases[] = {
      {"opcode-fuzz", "faulty_opcode", "after dispatcher calls that change nothing"},
      {"instances", "faulty_shared", "of 64 rendered block by block in turn"},
      {"instances", "faulty_races", "of 4 on threads at once"},
      {"connections", "faulty_divide", "audio inputs left unconnected: audio output 0 is not finite"},
      {"pin-counts", "faulty_pin_count", "crashed"},
      {"host-answers", "faulty_host_answer", "crashed"},
      {"events", "faulty_order", "every control set at one clock, in reverse pin order"},
      {"events", "faulty_needs_status", "no statuses before the first process call"},
      {"events", "faulty_open_only", "reads its controls only in Open"},
  };
  ExpectEachFails(cases, 99);
}

// A hostile host cannot make a sound module fail: faulty_none takes every contract check.
TEST(Validate, ContractChecksPassOnASoundModuleWhateverTheSeed) {
  for (const uint32_t seed : {1u, 2u, 77u}) {
    for (const char* check : {"opcode-fuzz", "parameters", "events"}) {
      const Outcome r = RunValidate("faulty_none", check, seed);
      EXPECT_EQ(r.status, 0) << check << " with seed " << seed << ": " << r.text;
    }
  }
}

// Checks run at once give the same lines, in the same order, as one after another.
TEST(Validate, ParallelChecksKeepTheirOrder) {
  std::string texts[2];
  for (const int jobs : {1, 8}) {
    host::ValidateOptions options;
    options.modules = {"faulty_nan", "faulty_none", "faulty_divide"};
    options.modules_folder = VK_HOST_FIXTURES;
    options.program = Voltkit();
    options.level = 1;
    options.jobs = jobs;
    std::ostringstream out;
    EXPECT_EQ(host::Validate(options, out), 1);
    texts[jobs == 1 ? 0 : 1] = out.str();
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_LT(texts[0].find("FAIL faulty_nan"), texts[0].find("PASS faulty_none"));
}

TEST(Validate, AFileThatIsNoModuleFailsToLoad) {
  ScratchDir dir;
#if defined(_WIN32)
  const auto file = dir.Write("not_a_module.sem", "text");
#else
  const auto file = dir.Write("not_a_module.so", "text");
#endif
  const Outcome r = RunValidate(file.string(), "load");
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("FAIL not_a_module"), std::string::npos) << r.text;
}

TEST(Validate, JsonNamesEveryCheckWithItsResult) {
  host::ValidateOptions options;
  options.modules = {"faulty_nan"};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.level = 1;
  options.json = true;
  options.only = "render";
  std::ostringstream out;
  EXPECT_EQ(host::Validate(options, out), 1);
  EXPECT_NE(out.str().find(R"("check": "render")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("result": "fail")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("seed": 1)"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vk::test
