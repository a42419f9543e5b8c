// Both crossfaders through `voltkit render` on this target: fades moved by timed events visit the four
// corners and the centre, and the stereo pans send each corner left, right or half and half.
#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

// Inputs A..D at 1, 2, 3, 4 V; every 256 frames the fades move: B, A, C, D corners, then the centre.
constexpr float kCorner[5] = {0.2f, 0.1f, 0.3f, 0.4f,
                              (0.1f * 0.25f + 0.2f * 0.25f) + 0.3f * 0.25f + 0.4f * 0.25f};
constexpr const char* kEvents = R"("events": [
    {"frame": 256, "set": {"mix:X-Fade input": -0.5}},
    {"frame": 512, "set": {"mix:X-Fade input": 0.5, "mix:Y-Fade input": -0.5}},
    {"frame": 768, "set": {"mix:X-Fade input": -0.5}},
    {"frame": 1024, "set": {"mix:X-Fade input": 0.0, "mix:Y-Fade input": 0.0}}])";

std::string Patch(const std::string& module, const std::string& pins, const std::string& record) {
  return R"({"sample_rate": 44100, "block_size": 1024, "frames": 1280, "modules": [{"id": "mix", "module": ")" +
         module + R"(", "pins": {"Input A": 0.1, "Input B": 0.2, "Input C": 0.3, "Input D": 0.4,
         "X-Fade input": 0.5, "Y-Fade input": 0.5)" +
         pins + "}}], " + kEvents + R"(, "record": {"out.wav": )" + record + "}}";
}

TEST(QuadmixRender, MonoVisitsTheCornersAndTheCentre) {
  ScratchDir dir;
  const auto patch = dir.Write("mono.json", Patch("QuadmixMono", "", R"(["mix:Output"])"));
  const CliResult r =
      RunVoltkit({"render", patch.string(), "--out", dir.Path().string(), "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = ReadChannel(dir.Path() / "out.wav");
  ASSERT_EQ(out.size(), 1280u);
  for (int32_t i = 0; i < 1280; ++i) ASSERT_EQ(out[i], kCorner[i / 256]) << i;
}

TEST(QuadmixRender, StereoPansEachCorner) {
  // A all left, B all right, C and D half and half.
  ScratchDir dir;
  const auto patch = dir.Write("stereo.json", Patch("Quadmix", R"(, "Pan A": -0.5, "Pan B": 0.5)",
                                                    R"(["mix:OutputL", "mix:OutputR"])"));
  const CliResult r =
      RunVoltkit({"render", patch.string(), "--out", dir.Path().string(), "--modules", ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> left = ReadChannel(dir.Path() / "out.wav", 0);
  const std::vector<float> right = ReadChannel(dir.Path() / "out.wav", 1);
  const float expected_left[4] = {0.0f, 0.1f, 0.15f, 0.2f}, expected_right[4] = {0.2f, 0.0f, 0.15f, 0.2f};
  for (int32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(left[i], expected_left[i / 256]) << i;
    ASSERT_EQ(right[i], expected_right[i / 256]) << i;
  }
  EXPECT_EQ(left[1100], 0.1f * 0.25f + 0.3f * 0.25f * 0.5f + 0.4f * 0.25f * 0.5f);
  EXPECT_EQ(right[1100], 0.2f * 0.25f + 0.3f * 0.25f * 0.5f + 0.4f * 0.25f * 0.5f);
}

}  // namespace
}  // namespace vk::test
