// The slider linker's GUI object through a scripted GUI host that reports every changing write at once,
// to the writer too: unlinked each input drives its output, linked all four pins follow, and every
// change settles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_gui_host.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

constexpr int32_t kIn1 = 0, kIn2 = 1, kOut1 = 2, kOut2 = 3, kLink = 4;

class SliderLinkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath("JV_SliderLinker"), error);
    ASSERT_NE(library_, nullptr) << error;
    pair_ = gui_.Add(*library_, "pair");
    ASSERT_GE(pair_, 0);
    gui_.Open(pair_);
  }
  void Set(int32_t pin, float v) { gui_.SetFloat(pair_, pin, v); }
  void SetLink(bool on) { gui_.SetInt(pair_, kLink, on ? 1 : 0); }
  std::array<float, 4> Values() const {
    return {gui_.Float(pair_, kIn1), gui_.Float(pair_, kIn2), gui_.Float(pair_, kOut1),
            gui_.Float(pair_, kOut2)};
  }
  using Four = std::array<float, 4>;

  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedGuiHost gui_;
  int32_t pair_ = -1;
};

TEST_F(SliderLinkerTest, DescribesFivePinsOnBothSides) {
  test::ScriptedHost dsp;
  dsp.Create(library_->MakeModule());
  dsp.Open();
  const char* names[] = {"Slider 1", "Slider 2", "Slider 1", "Slider 2", "Link"};
  ASSERT_EQ(dsp.Pins().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(dsp.Pins()[i].properties.name, names[i]);
    EXPECT_EQ(dsp.Pins()[i].properties.flags, 0x28400);
    EXPECT_EQ(dsp.Pins()[i].dsp_index, static_cast<int32_t>(i));
  }
  EXPECT_STREQ(dsp.Pins()[0].properties.defaultText, "");
  EXPECT_STREQ(dsp.Pins()[3].properties.defaultText, "0");
  EXPECT_STREQ(dsp.Pins()[4].properties.defaultText, "false");
  dsp.Process(0, 1024);
  EXPECT_EQ(dsp.RequestsOf(HOST_SLEEP).size(), 1u);
}

// Each of the four pins moved in turn (the outputs from outside): its partner follows, the other slider and
// "Link" stay where they were.
TEST_F(SliderLinkerTest, UnlinkedEachSliderDrivesOnlyItsPartner) {
  struct Case {
    int32_t pin;
    float value;
    Four after;
  };
  for (const Case c :
       {Case{kIn1, 0.3f, {0.3f, 0.0f, 0.3f, 0.0f}}, Case{kOut2, 0.7f, {0.3f, 0.7f, 0.3f, 0.7f}},
        Case{kOut1, 0.2f, {0.2f, 0.7f, 0.2f, 0.7f}}, Case{kIn2, 0.9f, {0.2f, 0.9f, 0.2f, 0.9f}}}) {
    SCOPED_TRACE(c.pin);
    Set(c.pin, c.value);
    EXPECT_EQ(Values(), c.after);
    EXPECT_EQ(gui_.Int(pair_, kLink), 0);
  }
  EXPECT_EQ(gui_.failure, "");
}

TEST_F(SliderLinkerTest, LinkedAnySliderMovesAllFour) {
  SetLink(true);
  Set(kIn2, 0.6f);
  EXPECT_EQ(Values(), (Four{0.6f, 0.6f, 0.6f, 0.6f}));
  Set(kOut1, 0.2f);
  EXPECT_EQ(Values(), (Four{0.2f, 0.2f, 0.2f, 0.2f}));
  Set(kIn1, 0.4f);
  EXPECT_EQ(Values(), (Four{0.4f, 0.4f, 0.4f, 0.4f}));
  Set(kOut2, 0.8f);
  EXPECT_EQ(Values(), (Four{0.8f, 0.8f, 0.8f, 0.8f}));
  EXPECT_EQ(gui_.Int(pair_, kLink), 1);
  EXPECT_EQ(gui_.failure, "");
}

TEST_F(SliderLinkerTest, LinkingCopiesTheLastTouchedInput) {
  Set(kIn1, 0.1f);
  Set(kIn2, 0.4f);
  SetLink(true);
  EXPECT_EQ(Values(), (Four{0.4f, 0.4f, 0.4f, 0.4f}));
  SetLink(false);  // unlinking changes nothing
  EXPECT_EQ(Values(), (Four{0.4f, 0.4f, 0.4f, 0.4f}));
}

TEST_F(SliderLinkerTest, LinkingBeforeAnyInputMovedCopiesSliderOne) {
  test::ScriptedGuiHost gui;
  const int32_t pair = gui.Add(*library_, "restored");
  gui.StoreFloat(pair, kIn1, 0.2f);  // values a stored patch brings, no change reported
  gui.StoreFloat(pair, kIn2, 0.8f);
  gui.Open(pair, true);
  gui.SetInt(pair, kLink, 1);
  for (int32_t pin : {kIn1, kIn2, kOut1, kOut2}) EXPECT_EQ(gui.Float(pair, pin), 0.2f) << pin;
}

// Slider 2's input follows an output moved from outside, and that write, reported back, counts as the
// last touch: linking then copies slider 2.
TEST_F(SliderLinkerTest, AnInputFollowingItsOutputCountsAsTouched) {
  Set(kIn1, 0.1f);
  Set(kOut2, 0.9f);
  SetLink(true);
  EXPECT_EQ(Values(), (Four{0.9f, 0.9f, 0.9f, 0.9f}));
}

// A linked change reaches every pin and the host's reports of the linker's own writes die out after a
// handful of calls; a NaN, unequal to itself, settles as well (the host compares the stored words).
TEST_F(SliderLinkerTest, ReportedWritesSettle) {
  SetLink(true);
  const int64_t before = gui_.reports;
  Set(kIn1, 0.5f);
  EXPECT_LE(gui_.reports - before, 8);
  Set(kIn2, std::numeric_limits<float>::quiet_NaN());
  for (float v : Values()) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(gui_.failure, "");
}

// The reference patch through voltkit: slider moves and "Link" as GUI events, the input sliders recorded
// after each (as the sliders hold them: 3 is 3 V). Linked, a move of either slider moves the other; unlinked,
// only the one moved; linking again copies the last-touched slider to both.
TEST(SliderLinkerRender, TheReferencePatchLinksAndUnlinks) {
  test::ScratchDir out;
  const std::string patch = std::string(VK_SOURCE_DIR) + "/patches/JV_SliderLinker.json";
  const test::CliResult r =
      test::RunVoltkit({"render", patch, "--out", out.Path().string(), "--modules", test::ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream lines(out.Path() / "linker.jsonl");
  std::vector<std::pair<float, float>> sliders;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json values = nlohmann::json::parse(line)["values"];
    sliders.emplace_back(values["pair:Slider 1"].get<float>(), values["pair:Slider 2"].get<float>());
  }
  const std::vector<std::pair<float, float>> expected = {
      {0.0f, 0.0f}, {0.0f, 0.0f}, {3.0f, 3.0f}, {4.5f, 4.5f}, {4.5f, 4.5f}, {4.5f, 6.0f}, {6.0f, 6.0f}};
  ASSERT_EQ(sliders.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(sliders[i].first, expected[i].first) << "record " << i;
    EXPECT_FLOAT_EQ(sliders[i].second, expected[i].second) << "record " << i;
  }
}

}  // namespace
}  // namespace vk
