// The MIDI to float converter: its DSP object filters MIDI events and announces the accepted message on
// "DSP 2 GUI - Out"; carried to "DSP 2 GUI - In" of its GUI object, the message shows as five floats.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/module_library.h"
#include "tests/host/host_fixture.h"
#include "tests/support/scripted_gui_host.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

constexpr int32_t kOut = 0, kStrip = 1, kChannelFilter = 2;  // DSP pins
constexpr int32_t kGuiIn = 1, kShown = 5;                    // GUI pins: "DSP 2 GUI - In", the five floats

constexpr int32_t Message(int32_t status, int32_t data1 = 0, int32_t data2 = 0) {
  return status | data1 << 8 | data2 << 16;
}

class Midi2GuiFloatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath("wnx_m2gf"), error);
    ASSERT_NE(library_, nullptr) << error;
    dsp_.Create(library_->MakeModule());
    dsp_.Open(44100.0f, 64);
    dsp_.SetInt(kStrip, 1);  // the defaults, as a host sets them
    dsp_.SetInt(kChannelFilter, 0);
    gui_object_ = gui_.Add(*library_, "m2gf");
    ASSERT_GE(gui_object_, 0);
    gui_.Open(gui_object_);
  }
  // Carries every announcement of "DSP 2 GUI - Out" to the GUI object, as the host does.
  void Carry() {
    for (; carried_ < dsp_.requests.size(); ++carried_) {
      const auto& r = dsp_.requests[carried_];
      if (r.opcode != HOST_SET_PIN_STATUS || r.index != kOut) continue;
      ++announced_;
      gui_.SetInt(gui_object_, kGuiIn, *static_cast<int32_t*>(dsp_.Pins()[0].properties.variable));
    }
  }
  void Midi(int32_t message) {
    dsp_.Deliver(ModuleEvent{dsp_.clock, EV_MIDI, message, 0, nullptr, nullptr});
    Carry();
  }
  void SetFilter(int32_t pin, int32_t value) {
    dsp_.SetInt(pin, value);
    dsp_.DeliverStatus(pin, ST_CHANGED);
    Carry();
  }
  std::array<float, 5> Shown() const {
    std::array<float, 5> v{};
    for (int32_t i = 0; i < 5; ++i) v[static_cast<size_t>(i)] = gui_.Float(gui_object_, kShown + i);
    return v;
  }
  using Values = std::array<float, 5>;  // combined, status, channel, data 1, data 2

  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedHost dsp_;
  test::ScriptedGuiHost gui_;
  int32_t gui_object_ = -1;
  size_t carried_ = 0;
  int32_t announced_ = 0;
};

TEST_F(Midi2GuiFloatTest, DescribesItsPins) {
  const char* names[] = {"DSP 2 GUI - Out", "DSP 2 GUI - In", "Strip Out ", "Channel", "MIDI",
                         "Float Combined",  "Status",         "Channel",    "Data 1",  "Data 2"};
  const int32_t flags[] = {0x30100, 0x30500, 0x28400, 0x28400, 0x20000,
                           0x20400, 0x20400, 0x20400, 0x20400, 0x20400};
  ASSERT_EQ(dsp_.Pins().size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(dsp_.Pins()[i].properties.name, names[i]);
    EXPECT_EQ(dsp_.Pins()[i].properties.flags, flags[i]) << i;
  }
  EXPECT_EQ(dsp_.DspPin("MIDI"), 3);
  EXPECT_STREQ(dsp_.Pins()[2].properties.rangeText, "None=0,Timing,System");
}

TEST_F(Midi2GuiFloatTest, SleepsOnEveryProcessCall) {
  for (int32_t i = 0; i < 3; ++i) {
    dsp_.sleeping = false;
    dsp_.Process(0, 64);
  }
  EXPECT_EQ(dsp_.RequestsOf(HOST_SLEEP).size(), 3u);
}

TEST_F(Midi2GuiFloatTest, ANoteOnShowsItsFiveValues) {
  Midi(Message(0x90, 60, 100));
  EXPECT_EQ(Shown(), (Values{6569104.0f, 144.0f, 1.0f, 60.0f, 100.0f}));
}

TEST_F(Midi2GuiFloatTest, FiltersByKindAndChannel) {
  struct Case {
    int32_t strip, channel, message;
    bool passes;
    float shown_channel;
  };
  const Case cases[] = {
      {1, 1, Message(0x91, 60, 100), false, 0.0f},  // channel 2 with filter 1
      {1, 2, Message(0x91, 60, 100), true, 2.0f},
      {1, 0, Message(0xF8), false, 0.0f},  // timing clock, timing stripped (the default)
      {0, 0, Message(0xF8), true, 8.0f},
      {1, 0, Message(0xF1, 3), false, 0.0f},
      {1, 0, Message(0xF9), false, 0.0f},
      {1, 0, Message(0xFE), false, 0.0f},
      {1, 0, Message(0xF2, 1, 2), true, 2.0f},  // song position: system, not timing
      {1, 5, Message(0xF2, 1, 2), true, 2.0f},  // system messages pass any channel filter
      {1, 16, Message(0x8F, 64), true, 16.0f},
      {1, 16, Message(0x80, 64), false, 0.0f},
  };
  for (const Case& c : cases) {
    SetFilter(kStrip, c.strip);
    SetFilter(kChannelFilter, c.channel);
    const int32_t before = announced_;
    Midi(c.message);
    EXPECT_EQ(announced_ - before, c.passes ? 1 : 0) << std::hex << c.message;
    EXPECT_EQ(Shown()[2], c.shown_channel) << std::hex << c.message;
    if (c.passes) {
      EXPECT_EQ(Shown()[1], static_cast<float>(c.message & 0xF0)) << std::hex << c.message;
    }
  }
}

TEST_F(Midi2GuiFloatTest, StrippingSystemDropsEveryMessageFromF0ToFF) {
  SetFilter(kStrip, 2);
  const int32_t before = announced_;
  for (int32_t status = 0xF0; status <= 0xFF; ++status) Midi(Message(status));
  EXPECT_EQ(announced_, before);
  Midi(Message(0xB3, 7, 127));
  EXPECT_EQ(Shown(), (Values{static_cast<float>(0x7F07B3), 176.0f, 4.0f, 7.0f, 127.0f}));
}

TEST_F(Midi2GuiFloatTest, ChangingAFilterShowsZeros) {
  Midi(Message(0x90, 60, 100));
  SetFilter(kChannelFilter, 3);
  EXPECT_EQ(Shown(), (Values{}));
  Midi(Message(0x92, 61, 1));
  SetFilter(kStrip, 0);
  EXPECT_EQ(Shown(), (Values{}));
}

TEST_F(Midi2GuiFloatTest, EachAcceptedMessageIsAnnouncedOnce) {
  Midi(Message(0x90, 60, 100));
  Midi(Message(0x90, 60, 100));
  Midi(Message(0x80, 60, 0));
  EXPECT_EQ(announced_, 3);
  EXPECT_EQ(Shown(), (Values{static_cast<float>(0x3C80), 128.0f, 1.0f, 60.0f, 0.0f}));
}

TEST_F(Midi2GuiFloatTest, OpeningTheGuiClearsTheValues) {
  gui_.SetFloat(gui_object_, kShown + 1, 5.0f);
  gui_.Open(gui_object_, true);
  EXPECT_EQ(Shown(), (Values{}));
}

// The reference patch through voltkit: MIDI events from the patch reach the DSP filter, and the GUI
// object's five floats (recorded after every event as the variables hold them: a note-on's status is 144)
// show the message; the channel-2 placement ignores a channel-1 note and shows a channel-2 one.
TEST(Midi2GuiFloatRender, TheReferencePatchShowsTheMessagesOfItsMidiEvents) {
  test::ScratchDir out;
  const std::string patch = std::string(VK_SOURCE_DIR) + "/patches/wnx_m2gf.json";
  const test::CliResult r =
      test::RunVoltkit({"render", patch, "--out", out.Path().string(), "--modules", test::ModulesFolder()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream lines(out.Path() / "m2gf.jsonl");
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 6u);
  const nlohmann::json& note = records[1]["values"];  // note on, channel 1, key 60, velocity 100
  EXPECT_EQ(note["all:Float Combined"].get<float>(), 6569104.0f);
  EXPECT_EQ(note["all:Status"].get<float>(), 144.0f);
  EXPECT_EQ(note["all:Data 1"].get<float>(), 60.0f);
  EXPECT_EQ(note["all:Data 2"].get<float>(), 100.0f);
  EXPECT_EQ(records[2]["values"]["ch2:Status"].get<float>(), 0.0f);  // channel 1: not for channel 2
  const nlohmann::json& second = records[3]["values"];               // note on, channel 2, key 62
  EXPECT_EQ(second["ch2:Data 1"].get<float>(), 62.0f);
  EXPECT_EQ(second["ch2:Data 2"].get<float>(), 90.0f);
  EXPECT_EQ(records[4]["values"]["all:Status"].get<float>(), 0.0f);  // a filter change clears the values
}

}  // namespace
}  // namespace vk
