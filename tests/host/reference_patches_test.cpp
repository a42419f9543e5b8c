// Every deliverable has its reference patch, patches/<deliverable>.json, which places it; every patch of
// patches/ is named after a deliverable (demo patches live in patches/demo); and every reference and demo
// patch renders on this target: exit status 0, and every recorded file holds the patch's frames of
// finite samples. (target_comparison_test holds the two targets' outputs against each other.)
#include "tests/host/reference_patches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/io/wav_file.h"
#include "host/patch.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

TEST(ReferencePatches, EveryDeliverableHasOneThatPlacesIt) {
  const auto deliverables = Deliverables();
  ASSERT_FALSE(deliverables.empty()) << "no deliverables listed in " << VK_DELIVERABLE_LIST;
  for (const std::string& name : deliverables) {
    const auto patch_file = ReferencePatch(name);
    if (!std::filesystem::exists(patch_file)) {
      ADD_FAILURE() << name << " has no reference patch: write " << patch_file.string();
      continue;
    }
    const host::Patch patch = host::LoadPatch(patch_file);
    const bool places = std::any_of(patch.modules.begin(), patch.modules.end(),
                                    [&](const host::PatchModule& m) { return m.module == name; });
    EXPECT_TRUE(places) << patch_file.string() << " does not place " << name;
  }
}

TEST(ReferencePatches, EveryPatchOfTheFolderIsNamedAfterADeliverable) {
  const auto deliverables = Deliverables();
  for (const auto& patch_file : PatchFiles(PatchesFolder())) {
    const std::string stem = patch_file.stem().string();
    EXPECT_NE(std::find(deliverables.begin(), deliverables.end(), stem), deliverables.end())
        << patch_file.string() << " is named after no deliverable; a demo patch belongs in patches/demo";
  }
}

TEST(ReferencePatches, EveryOneRendersFiniteAudio) {
  std::vector<std::filesystem::path> patches;
  for (const std::string& name : Deliverables()) {
    if (std::filesystem::exists(ReferencePatch(name))) patches.push_back(ReferencePatch(name));
  }
  for (const auto& demo : PatchFiles(PatchesFolder() / "demo")) patches.push_back(demo);
  ASSERT_FALSE(patches.empty());
  for (const auto& patch_file : patches) {
    SCOPED_TRACE(patch_file.string());
    // Rendered from a copy in a scratch folder: a patch's files (the text list demo's list, which the
    // render edits) are made beside the copy, never in the repository.
    ScratchDir out;
    const std::filesystem::path copy = out.CopyPatch(patch_file);
    const CliResult r =
        RunVoltkit({"render", copy.string(), "--out", out.Path().string(), "--modules", ModulesFolder()});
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
