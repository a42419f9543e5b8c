// Every reference patch of tests/patches renders on this target: exit status 0, and every recorded
// file holds the patch's frames of finite samples. (target_comparison_test holds the two targets'
// outputs against each other.)
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/patch.h"
#include "host/wav_file.h"
#include "scripted_host.h"
#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

std::vector<std::filesystem::path> ReferencePatches() {
  std::vector<std::filesystem::path> patches;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VK_SOURCE_DIR) / "tests/patches")) {
    if (entry.path().extension() == ".json") patches.push_back(entry.path());
  }
  std::sort(patches.begin(), patches.end());
  return patches;
}

TEST(ReferencePatches, EveryOneRendersFiniteAudio) {
  const auto patches = ReferencePatches();
  ASSERT_FALSE(patches.empty());
  for (const auto& patch_file : patches) {
    SCOPED_TRACE(patch_file.string());
    ScratchDir out;
    const CliResult r = RunVoltkit(
        {"render", patch_file.string(), "--out", out.Path().string(), "--modules", ModulesFolder()});
    ASSERT_EQ(r.status, 0) << r.err;
    const host::Patch patch = host::LoadPatch(patch_file);
    for (const auto& [file, pins] : patch.record) {
      host::WavData wav;
      std::string error;
      ASSERT_TRUE(host::ReadWav(out.Path() / file, wav, error)) << error;
      EXPECT_EQ(wav.channels, static_cast<int32_t>(pins.size()));
      EXPECT_EQ(wav.frames, patch.frames.value_or(0));
      size_t bad = 0;
      for (float s : wav.samples) bad += std::isfinite(s) ? 0 : 1;
      EXPECT_EQ(bad, 0u) << file << " holds samples that are not finite";
    }
  }
}

}  // namespace
}  // namespace vk::test
