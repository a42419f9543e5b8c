// The switch cell's DSP object: the copy routines by mask, the outputs' status, the settling and the
// sleep; joined with its GUI object as the host joins them; and rendered through voltkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "switches/switch_cell_gui.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_gui_host.h"
#include "tests/support/scripted_host.h"

namespace vk::switches {
namespace {

constexpr int32_t kMask = 0, kIn = 1, kOut1 = 2;
constexpr int32_t kBlock = 64;

class CellDspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath("wnx_simatrix"), error);
    ASSERT_NE(library_, nullptr) << error;
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, kBlock);
    for (int32_t i = 0; i < kBlock; ++i) host_.Buffer(kIn)[i] = 0.01f * static_cast<float>(i + 1);
  }
  void SetMask(int32_t mask) {
    host_.SetInt(kMask, mask);
    host_.DeliverStatus(kMask, ST_CHANGED);
  }
  // The (output, status) announcements made since request number `from`.
  std::vector<std::pair<int32_t, int32_t>> Announced(size_t from = 0) const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (size_t i = from; i < host_.requests.size(); ++i) {
      const auto& r = host_.requests[i];
      if (r.opcode == HOST_SET_PIN_STATUS) out.emplace_back(r.index - kOut1 + 1, r.value);
    }
    return out;
  }
  bool Carries(int32_t output) {
    return std::equal(host_.Buffer(kIn), host_.Buffer(kIn) + kBlock, host_.Buffer(kOut1 + output - 1));
  }
  bool Silent(int32_t output) {
    const float* out = host_.Buffer(kOut1 + output - 1);
    return std::all_of(out, out + kBlock, [](float x) { return x == 0.0f; });
  }
  void FillOutputs(float value) {
    for (int32_t k = 0; k < 4; ++k) host_.Fill(kOut1 + k, value);
  }

  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedHost host_;
};

TEST_F(CellDspTest, DescribesTheDspPinsApartFromTheGuiOnes) {
  EXPECT_EQ(host_.DspPin("GUI 2 DSP"), kMask);
  EXPECT_EQ(host_.DspPin("Input"), kIn);
  for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(host_.DspPin("Output " + std::to_string(k)), kOut1 + k - 1);
  EXPECT_EQ(host_.DspPin("Switch 1"), -1);
  EXPECT_EQ(host_.Pins().size(), 18u);
}

TEST_F(CellDspTest, OpensSilentAndSleepsAfterOneBlock) {
  EXPECT_TRUE(Announced().empty());
  EXPECT_TRUE(host_.Process(0, kBlock / 2));
  EXPECT_TRUE(host_.RequestsOf(HOST_SLEEP).empty());
  EXPECT_TRUE(host_.Process(kBlock / 2, kBlock / 2));
  EXPECT_EQ(host_.RequestsOf(HOST_SLEEP).size(), 1u);
  EXPECT_FALSE(host_.Process(0, kBlock));
}

TEST_F(CellDspTest, EachMaskCopiesTheInputToExactlyItsOutputs) {
  host_.DeliverStatus(kIn, ST_RUN);
  for (int32_t mask = 1; mask < 16; ++mask) {
    FillOutputs(7.0f);
    SetMask(mask);
    FillOutputs(7.0f);  // the outputs a routine leaves alone keep what they hold
    host_.Process(0, kBlock);
    for (int32_t k = 1; k <= 4; ++k) {
      const bool on = (mask & (1 << (k - 1))) != 0;
      EXPECT_EQ(Carries(k), on) << "mask " << mask << " output " << k;
      if (!on) {
        EXPECT_EQ(host_.Buffer(kOut1 + k - 1)[0], 7.0f) << "mask " << mask << " output " << k;
      }
    }
  }
}

TEST_F(CellDspTest, MaskThreeWithAStreamingInput) {
  host_.DeliverStatus(kIn, ST_RUN);
  SetMask(12);
  ASSERT_EQ(Announced(), (std::vector<std::pair<int32_t, int32_t>>{{3, ST_RUN}, {4, ST_RUN}}));
  host_.Process(0, kBlock);
  const size_t before = host_.requests.size();
  SetMask(3);
  EXPECT_EQ(Announced(before), (std::vector<std::pair<int32_t, int32_t>>{
                                   {1, ST_RUN}, {2, ST_RUN}, {3, ST_STATIC}, {4, ST_STATIC}}));
  EXPECT_TRUE(Silent(3));
  EXPECT_TRUE(Silent(4));
  host_.Process(0, kBlock);
  EXPECT_TRUE(Carries(1));
  EXPECT_TRUE(Carries(2));
  EXPECT_TRUE(host_.RequestsOf(HOST_SLEEP).empty()) << "a streaming input keeps it awake";
}

// Mask 0 silences every output; the outputs it switched off are announced static, so what reads them
// (a status indicator, a module that sleeps on static inputs) no longer takes them for streaming.
TEST_F(CellDspTest, MaskZeroSilencesAnnouncesTheSwitchedOffOutputsAndSleeps) {
  host_.DeliverStatus(kIn, ST_RUN);
  SetMask(5);
  host_.Process(0, kBlock);
  const size_t before = host_.requests.size();
  SetMask(0);
  EXPECT_EQ(Announced(before), (std::vector<std::pair<int32_t, int32_t>>{{1, ST_STATIC}, {3, ST_STATIC}}));
  for (int32_t k = 1; k <= 4; ++k) EXPECT_TRUE(Silent(k)) << k;
  host_.Process(0, kBlock);
  host_.Process(0, kBlock);
  EXPECT_EQ(host_.RequestsOf(HOST_SLEEP).size(), 1u);
  const size_t later = host_.requests.size();
  SetMask(0);
  EXPECT_TRUE(Announced(later).empty()) << "static outputs are not announced again";
}

TEST_F(CellDspTest, ASettledInputIsCopiedForOneMoreBlockThenItSleeps) {
  SetMask(2);
  EXPECT_EQ(Announced(), (std::vector<std::pair<int32_t, int32_t>>{{2, ST_CHANGED}}));
  host_.Process(0, kBlock - 8);
  SetMask(6);  // a new mask late in the countdown: a whole block of it before the sleep
  host_.Process(0, kBlock - 8);
  EXPECT_TRUE(host_.RequestsOf(HOST_SLEEP).empty());
  host_.Process(kBlock - 8, 8);
  EXPECT_EQ(host_.RequestsOf(HOST_SLEEP).size(), 1u);
  EXPECT_TRUE(Carries(2));
  EXPECT_TRUE(Carries(3));
}

TEST_F(CellDspTest, AnInputStatusChangeIsAnnouncedOnTheSwitchedOnOutputs) {
  SetMask(9);
  const size_t before = host_.requests.size();
  host_.DeliverStatus(kIn, ST_RUN);
  EXPECT_EQ(Announced(before), (std::vector<std::pair<int32_t, int32_t>>{{1, ST_RUN}, {4, ST_RUN}}));
  const size_t later = host_.requests.size();
  host_.DeliverStatus(kIn, ST_CHANGED);
  EXPECT_EQ(Announced(later), (std::vector<std::pair<int32_t, int32_t>>{{1, ST_CHANGED}, {4, ST_CHANGED}}));
  // Changed is not streaming: the settled input is copied for one block, then the cell sleeps.
  host_.Process(0, kBlock);
  EXPECT_EQ(host_.RequestsOf(HOST_SLEEP).size(), 1u);
  EXPECT_TRUE(Carries(1));
  EXPECT_TRUE(Carries(4));
}

TEST_F(CellDspTest, AMaskOutsideTheFourSwitchesKeepsTheRoutingAndAnnouncesNothing) {
  host_.DeliverStatus(kIn, ST_RUN);
  SetMask(1);
  for (int32_t mask : {16, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    const size_t before = host_.requests.size();
    SetMask(mask);
    EXPECT_TRUE(Announced(before).empty()) << mask;
    host_.Process(0, kBlock);
    EXPECT_TRUE(Carries(1)) << mask;
  }
  host_.DeliverStatus(kIn, ST_RUN);
  host_.Process(0, kBlock);
  EXPECT_TRUE(Carries(1));
}

// The GUI object's writes of "GUI 2 DSP" reach the DSP object as the host carries them.
TEST_F(CellDspTest, ButtonPressesOnThePanelRouteTheInput) {
  test::ScriptedGuiHost gui;
  const int32_t cell = gui.Add(*library_, "cell");
  gui.on_dsp_write = [&](int32_t, int32_t pin, int32_t word) {
    ASSERT_EQ(pin, kGui2Dsp);
    host_.SetInt(kMask, word);
    host_.DeliverStatus(kMask, ST_CHANGED);
  };
  gui.Open(cell);
  host_.DeliverStatus(kIn, ST_RUN);
  gui.Click(cell, kSwitch1 + 1);
  gui.Click(cell, kSwitch1 + 3);
  host_.Process(0, kBlock);
  EXPECT_EQ(gui.Int(cell, kGui2Dsp), 8);
  EXPECT_TRUE(Silent(1));
  EXPECT_TRUE(Silent(2));
  EXPECT_TRUE(Silent(3));
  EXPECT_TRUE(Carries(4));
}

// The reference patch through voltkit: the mask set at frames 0, 2048, 4096 and 6144 routes the sine.
TEST(CellRender, TheReferencePatchRoutesBySetMasks) {
  test::ScratchDir out;
  const std::string patch = std::string(VK_SOURCE_DIR).append("/patches/wnx_simatrix.json");
  const test::CliResult r =
      test::RunVoltkit({"render", patch, "--out", out.Path().string(), "--modules", test::ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const int32_t masks[4] = {1, 3, 12, 0};
  for (int32_t k = 0; k < 4; ++k) {
    const std::vector<float> channel = test::ReadChannel(out.Path() / "cell.wav", k);
    ASSERT_EQ(channel.size(), 8192u);
    for (int32_t part = 0; part < 4; ++part) {
      const bool on = (masks[part] & (1 << k)) != 0;
      float peak = 0.0f;
      // Past the frame of the change by a block, to the end of the part.
      for (int32_t i = part * 2048 + 256; i < (part + 1) * 2048; ++i)
        peak = std::max(peak, std::fabs(channel[i]));
      if (on) {
        EXPECT_NEAR(peak, 0.5f, 0.01f) << "output " << k + 1 << " part " << part;
      } else {
        EXPECT_EQ(peak, 0.0f) << "output " << k + 1 << " part " << part;
      }
    }
  }
  // A settled input: 2.5 V on outputs 2 and 3, then on 1 and 4.
  const std::vector<float> still = test::ReadChannel(out.Path() / "still.wav", 1);
  ASSERT_EQ(still.size(), 8192u);
  EXPECT_EQ(still[1000], 0.25f);
  EXPECT_EQ(still[8000], 0.0f);
  EXPECT_EQ(test::ReadChannel(out.Path() / "still.wav", 0)[8000], 0.25f);
}

// The 2x2 grid demo through voltkit: chained cells whose presses (GUI events) move a sine (row 0) and a
// saw (row 1) between a left and a right output. The row and column chains travel both ways along the
// GUI connections, so a press lets go of the cell's row and column neighbours.
TEST(CellRender, TheGridDemoRoutesByButtonPresses) {
  test::ScratchDir out;
  const std::string patch = std::string(VK_SOURCE_DIR).append("/patches/demo/switch-grid-2x2.json");
  const test::CliResult r =
      test::RunVoltkit({"render", patch, "--out", out.Path().string(), "--modules", test::ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> left = test::ReadChannel(out.Path() / "grid.wav", 0);
  const std::vector<float> right = test::ReadChannel(out.Path() / "grid.wav", 1);
  ASSERT_EQ(left.size(), 132300u);
  auto peak = [](const std::vector<float>& x, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
  };
  struct Segment {
    size_t from, to;
    float left, right;  // peaks: 0.3 the sine, 0.2 the saw, 0 silence
  };
  const Segment segments[] = {{0, 4410, 0.0f, 0.0f},       {10000, 26000, 0.3f, 0.0f},
                              {32000, 52000, 0.3f, 0.2f},  {59000, 79000, 0.0f, 0.3f},
                              {85000, 105000, 0.2f, 0.3f}, {112000, 132300, 0.0f, 0.3f}};
  for (const Segment& s : segments) {
    EXPECT_NEAR(peak(left, s.from, s.to), s.left, 0.01f) << "left from frame " << s.from;
    EXPECT_NEAR(peak(right, s.from, s.to), s.right, 0.01f) << "right from frame " << s.from;
  }
}

}  // namespace
}  // namespace vk::switches
