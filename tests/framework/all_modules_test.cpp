// Every module library in the modules folder keeps the contract: its description, object creation,
// opening against a host, and processing streaming input with the stack at every 4-byte skew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "host/module_library.h"
#include "tests/support/scripted_host.h"
#include "tests/support/skewed_call.h"

namespace vk {
namespace {

// Finds the module libraries in one folder and runs a single parameterised test on each. The
// sorted paths returned here become the test parameters, so every library is a case of its own,
// named after its file stem. A case loads its library, checks the two entry points for description
// and object creation, then takes a new object through Open, input, eight blocks and Close once
// per stack skew. The error code given to directory_iterator makes a folder that can't be opened
// yield an empty list instead of an exception.
std::vector<std::string> ModuleFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(test::ModulesFolder(), error)) {
    if (entry.path().extension() == host::ModuleExtension()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class AllModules : public ::testing::TestWithParam<std::string> {};

TEST_P(AllModules, KeepsTheContract) {
  std::string error;
  auto library = host::ModuleLibrary::Load(GetParam(), error);
  ASSERT_NE(library, nullptr) << error;
  if (library->Generation() == 1) GTEST_SKIP() << "generation-1 libraries are driven through main";

  ModuleProperties properties{};
  // Index 1 lies past the one description: the call answers 0 and leaves name null, yet sdkVersion
  // is filled in.
  EXPECT_EQ(library->GetModuleProperties()(1, &properties), 0);
  EXPECT_TRUE(properties.sdkVersion == 2230 || properties.sdkVersion == 2120 ||
              properties.sdkVersion == 2080);
  EXPECT_EQ(properties.name, nullptr);
  ASSERT_EQ(library->GetModuleProperties()(0, &properties), 1);
  ASSERT_NE(properties.name, nullptr);
  ASSERT_NE(properties.id, nullptr);
  EXPECT_EQ(library->MakeModule()(1, OBJ_DSP, nullptr, 0), nullptr);
  EXPECT_EQ(library->MakeModule()(0, 3, nullptr, 0), nullptr);

  for (int32_t skew : test::kStackSkews) {
    SCOPED_TRACE(testing::Message() << "stack skew " << skew);
    test::ScriptedHost host;
    ASSERT_NE(host.Create(library->MakeModule()), nullptr);
    host.Open(44100.0f, 256);
    uint32_t noise = 12345;
    for (const test::PinInfo& pin : host.Pins()) {
      if (pin.dsp_index < 0 || pin.properties.direction != DIR_IN) continue;
      if (pin.properties.datatype == DT_FSAMPLE) {
        float* buffer = host.Buffer(pin.dsp_index);
        for (int i = 0; i < 256; ++i) {
          // A linear congruential step modulo 2^32 from a fixed seed, so each skew gets the same
          // noise. The top 24 bits divided by 2^24, less 0.5, lie in [-0.5, 0.5).
          noise = noise * 1664525u + 1013904223u;
          buffer[i] = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        }
      }
    }
    for (const test::PinInfo& pin : host.Pins()) {
      if (pin.dsp_index >= 0 && pin.properties.direction != DIR_OUT)
        host.DeliverStatus(pin.dsp_index, ST_RUN);
    }
    for (int block = 0; block < 8; ++block) {
      test::CallProcessSkewed(host.record()->process, host.record()->object, 0, 256, skew);
      // The process entry is called directly, so the clock has to be moved on here by the frames
      // just rendered.
      host.clock += 256;
    }
    for (const test::PinInfo& pin : host.Pins()) {
      if (pin.dsp_index < 0 || pin.properties.direction != DIR_OUT || pin.properties.datatype != DT_FSAMPLE)
        continue;
      const float* out = host.Buffer(pin.dsp_index);
      EXPECT_TRUE(std::all_of(out, out + 256, [](float x) { return std::isfinite(x); }))
          << pin.properties.name;
    }
    EXPECT_EQ(host.Close(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Pack, AllModules, ::testing::ValuesIn(ModuleFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique: a stem "a-b" becomes "a_b".
                           std::string name = std::filesystem::path(info.param).stem().string();
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace vk
