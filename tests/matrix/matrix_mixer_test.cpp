// TQ_Matrix16X16 and TQ_Matrix8X8 loaded from their libraries: description, pins and GUI object,
// routing by text, rejected and empty texts, statuses, the sleep after one block, hostile texts and
// buffers at every alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "matrix/matrix_text.h"
#include "tests/matrix/mixer_rig.h"
#include "tests/support/skewed_call.h"

namespace vk::test {
namespace {

// "(s,t,v)".
std::string Item(int32_t s, int32_t t, int32_t v) {
  // Three 32-bit numbers take at most 11 characters each; with four marks and the NUL that is 38,
  // so 48 holds any item.
  char text[48];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", s, t, v);
  return text;
}

// Each test runs once for each mixer size, so expectations are worked out from size() rather than
// written as fixed channel counts.
class Mixer : public ::testing::TestWithParam<MixerSize> {
 protected:
  const MixerSize& size() const { return GetParam(); }
};

TEST_P(Mixer, Description) {
  MixerRig rig(size());
  // Checked first in each test, because the calls after it need a loaded module.
  ASSERT_TRUE(rig.loaded());
  ModuleProperties properties{};
  ASSERT_EQ(rig.library().GetModuleProperties()(0, &properties), 1);
  const std::string name = size().file;
  EXPECT_EQ(properties.name, name);
  EXPECT_EQ(std::string(properties.id), "quillon " + name + " 1.1+");
  // The 13 characters after the name are " module v1.1" and its line break; the rest of the text
  // is not compared.
  EXPECT_EQ(std::string(properties.about).substr(0, name.size() + 13), name + " module v1.1\n");
  EXPECT_EQ(properties.flags, 256);
  EXPECT_EQ(properties.sdkVersion, 2230);
  // The identifier is library storage: the same text at the same address on every call.
  ModuleProperties again{};
  rig.library().GetModuleProperties()(0, &again);
  EXPECT_EQ(again.id, properties.id);

  // The expected pin order is texts, sources, targets. The first text pin has no number and the
  // second ends in 2, while sources and targets count from 1.
  std::vector<std::string> expected;
  for (int32_t k = 0; k < size().texts; ++k)
    expected.push_back(k == 0 ? "Matrix Array In" : "Matrix Array In " + std::to_string(k + 1));
  for (int32_t s = 0; s < size().channels; ++s) expected.push_back("Source " + std::to_string(s + 1));
  for (int32_t t = 0; t < size().channels; ++t) expected.push_back("Target " + std::to_string(t + 1));
  const auto& pins = rig.host().Pins();
  ASSERT_EQ(pins.size(), expected.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinProperties& p = pins[i].properties;
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(std::string(p.name), expected[i]);
    EXPECT_EQ(pins[i].dsp_index, static_cast<int32_t>(i));
    EXPECT_NE(p.variable, nullptr);
    EXPECT_EQ(p.rangeText, nullptr);
    // Sorts the pin index into texts (0), sources (1) or targets (2). For the 8x8 with two text
    // pins, 0 and 1 are texts, 2 to 9 sources and 10 to 17 targets.
    const int32_t group = i < static_cast<size_t>(size().texts)                     ? 0
                          : i < static_cast<size_t>(size().texts + size().channels) ? 1
                                                                                    : 2;
    EXPECT_EQ(p.direction, group == 2 ? DIR_OUT : DIR_IN);
    EXPECT_EQ(p.datatype, group == 0 ? DT_TEXT : DT_FSAMPLE);
    EXPECT_EQ(p.flags, group == 0 ? 0x8400 : 0);
    if (group == 1) {
      EXPECT_STREQ(p.defaultText, "0");
    } else {
      EXPECT_EQ(p.defaultText, nullptr);
    }
  }
}

// A host callback that counts what a GUI object asks for.
int g_gui_requests = 0;
// Answers 0 to whatever is asked; only the number of calls matters to the test.
intptr_t VK_CDECL CountingCallback(void*, int32_t, int32_t, int32_t, void*, float) {
  ++g_gui_requests;
  return 0;
}

TEST_P(Mixer, GuiObjectKeepsEveryDefault) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  // The counter is a global shared by the runs for both sizes, so it starts again at zero here.
  g_gui_requests = 0;
  auto* record = static_cast<GuiEntryRecord*>(rig.library().MakeModule()(0, OBJ_GUI, &CountingCallback, 7));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, kGuiMagic);
  EXPECT_EQ(record->version, kRecordVersion);
  EXPECT_EQ(record->hostHandle, 7);
  ASSERT_NE(record->dispatcher, nullptr);
  GuiPanel panel{100, 100};
  const char message[] = "O";
  // The named opcodes and one arbitrary number, 99, must all get the default answer 0.
  for (int32_t opcode : std::vector<int32_t>{
           GUI_OPEN, GUI_PAINT, GUI_MOUSE_DOWN, GUI_MOUSE_UP, GUI_MOUSE_MOVE, GUI_PIN_CHANGE,
           GUI_PANEL_HOOK_1, GUI_PANEL_HOOK_2, GUI_QUERY, GUI_PIN_REQUEST, GUI_PIN_HOOK, 99}) {
    EXPECT_EQ(record->dispatcher(record, opcode, 1, 2, &panel, 0.0f), 0) << opcode;
  }
  EXPECT_EQ(record->dispatcher(record, GUI_DSP_MESSAGE, 2, 0, const_cast<char*>(message), 0.0f), 0);
  EXPECT_EQ(g_gui_requests, 0) << "draws nothing, asks nothing";
  // Closing comes last and is the one call here that answers 1; the record is not used after it.
  EXPECT_EQ(record->dispatcher(record, GUI_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(Mixer, SilentUntilATextArrives) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  for (int32_t s = 0; s < size().channels; ++s) rig.Source(s, 0.5f);
  // The targets start at 9.0, so the zeros below prove that the module wrote silence and did not
  // merely leave its buffers alone.
  for (int32_t t = 0; t < size().channels; ++t) rig.host().Fill(rig.TargetPin(t), 9.0f);
  rig.host().Process(0, rig.block());
  for (int32_t t = 0; t < size().channels; ++t)
    for (int32_t i = 0; i < rig.block(); ++i) ASSERT_EQ(rig.Target(t)[i], 0.0f) << t;
}

TEST_P(Mixer, RoutesAndAnnouncesTheFirstTTargets) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  rig.Source(0, 0.3f, ST_RUN);
  size_t mark = rig.Mark();
  rig.host().clock = 1000;
  // The header gives two sources and two targets; the item sends source 0 to target 1 at 100
  // percent. Both targets are announced: target 0 has no source and is changed, target 1 follows
  // its streaming source.
  rig.SetText(0, "(2,2,1)(0,1,100)");
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_CHANGED}, {1, ST_RUN}}));
  // The list also holds announcements made before the clock was moved, so only those stamped 1000
  // are looked at.
  for (const HostRequest& r : rig.host().RequestsOf(HOST_SET_PIN_STATUS)) {
    if (r.clock == 1000) {
      EXPECT_EQ(r.ptr, 1000);  // announced at the current clock
    }
  }
  rig.host().Process(0, rig.block());
  EXPECT_EQ(rig.Target(1)[0], 0.3f);
  EXPECT_EQ(rig.Target(0)[0], 0.0f);
  EXPECT_FALSE(rig.host().sleeping);

  // The source settles: "Target 2" follows it as changed, and the module winds down.
  mark = rig.Mark();
  // Only the status changes here; the text is not sent again, so the announcement must come from
  // the routing already held.
  rig.Source(0, 0.3f, ST_STATIC);
  EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_CHANGED}, {1, ST_CHANGED}}));
}

TEST_P(Mixer, GainsOfRepeatedConnectionsAddUp) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  rig.Source(0, 0.8f);
  rig.Source(1, -0.25f);
  // Target 0 gets 0.8 x (0.5 + 0.5) + -0.25 x -1 = 1.05, so the repeated item adds instead of
  // replacing. Target 1 gets -0.25 x 0.125 = -0.03125, which shows that fractions of a percent
  // count.
  rig.SetText(0, "(2,2,4)(0,0,50)(0,0,50)(1,0,-100)(1,1,12.5)");
  rig.host().Process(0, rig.block());
  EXPECT_FLOAT_EQ(rig.Target(0)[5], 0.8f + 0.25f);
  EXPECT_FLOAT_EQ(rig.Target(1)[5], -0.25f * 0.125f);
}

TEST_P(Mixer, RejectedTextsEmptyTheRoutingAndTakeBackTheTargets) {
  // The texts fail in different ways: an item count or a size that is not above zero, a header
  // with no opening or closing parenthesis, one without numbers, and text with no record in it.
  const char* rejected[] = {"(2,2,0)",
                            "(0,2,1)(0,0,100)",
                            "(2,-1,1)(0,0,100)",
                            "(2,2,-3)(0,0,100)",
                            "(2,2",
                            "2,2,1)(0,0,100)",
                            "(2,2,1",
                            "junk",
                            "     ",
                            "(a,b,c)(0,0,100)",
                            "(((((((((("};
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    MixerRig rig(size());
    ASSERT_TRUE(rig.loaded());
    rig.Source(0, 0.5f);
    // A valid routing with three targets goes in first, and its sound is checked, so that the
    // rejection has something to remove.
    rig.SetText(0, "(3,3,1)(0,0,100)");
    rig.host().Process(0, rig.block());
    ASSERT_EQ(rig.Target(0)[0], 0.5f);
    const size_t mark = rig.Mark();
    rig.SetText(0, text);
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    // The rejected text names no usable targets, so the three announced here are those of the
    // routing before it.
    EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_CHANGED}, {1, ST_CHANGED}, {2, ST_CHANGED}}));
    rig.host().Process(0, rig.block());
    EXPECT_EQ(rig.Target(0)[0], 0.0f);
    EXPECT_TRUE(rig.host().sleeping) << "no source routed: one block, then sleep";
    // A second rejection has no targets left to take back.
    const size_t again = rig.Mark();
    // The routing is already empty, so another rejection must stay quiet.
    rig.SetText(0, "(0,0,0)");
    EXPECT_TRUE(rig.Announced(again).empty());
  }
}

TEST_P(Mixer, EmptyTextsKeepTheRouting) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  rig.Source(1, 0.5f);
  rig.SetText(0, "(2,2,1)(1,0,100)");
  const size_t mark = rig.Mark();
  // Unlike a rejected text, an empty one changes no connection: source 1 still reaches target 0,
  // and both targets have their statuses announced again.
  rig.SetTexts({});  // every text pin empty
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_RUN}, {1, ST_CHANGED}}));
  rig.host().Process(0, rig.block());
  EXPECT_EQ(rig.Target(0)[0], 0.5f);
}

TEST_P(Mixer, SizesAreClampedAndOutOfRangeItemsDropped) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  // Each source has its own level, 0.01 for the first, 0.02 for the second and so on, so a
  // target's value tells which source reached it.
  for (int32_t s = 0; s < size().channels; ++s) rig.Source(s, 0.01f * static_cast<float>(s + 1));
  size_t mark = rig.Mark();
  // The header asks for 20 by 20 and is cut to the mixer's size, hence one announcement for each
  // channel. Source 17 lies outside both sizes, so its item is dropped and the mix stays silent.
  rig.SetText(0, "(20,20,1)(17,0,100)");
  EXPECT_EQ(rig.Announced(mark).size(), static_cast<size_t>(size().channels));
  rig.host().Process(0, rig.block());
  for (int32_t t = 0; t < size().channels; ++t) EXPECT_EQ(rig.Target(t)[0], 0.0f);

  // Indexes at the size's limit and beyond; one past the header's S still mixes.
  const int32_t last = size().channels - 1;
  // On the 8x8, `last` is 7: source 7 reaches target 1 with 0.08, while the items naming index 8
  // or -1 are dropped. Source 5 gives target 0 its 0.06, and 1e39 does not fit a float, so that
  // item adds nothing.
  const std::string text = "(2,2,6)" + Item(last, 1, 100) + Item(last + 1, 0, 100) + Item(0, last + 1, 100) +
                           "(-1,0,100)(5,0,100)(0,0,1e39)";
  mark = rig.Mark();
  rig.SetText(0, text);
  EXPECT_EQ(rig.Announced(mark).size(), 2u);
  rig.host().Process(0, rig.block());
  EXPECT_FLOAT_EQ(rig.Target(1)[0], 0.01f * static_cast<float>(last + 1));
  EXPECT_FLOAT_EQ(rig.Target(0)[0], 0.06f);
  for (int32_t t = 2; t < size().channels; ++t) EXPECT_EQ(rig.Target(t)[0], 0.0f);
}

TEST_P(Mixer, NonFiniteValuesAreDroppedAndTargetsStayFinite) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  rig.Source(0, 1.0f);
  rig.Source(1, -1.0f);
  // On target 0 the infinite, NaN and overflowing gains vanish, leaving -1 x 0.5 = -0.5. On target
  // 1 the gain 3.4e38 still fits a float; taken as percent it becomes 3.4e36.
  rig.SetText(0, "(2,2,6)(0,0,inf)(0,0,nan)(0,0,-1e39)(1,1,INFINITY)(0,1,3.4e38)(1,0,50)");
  rig.host().Process(0, rig.block());
  EXPECT_EQ(rig.Target(0)[0], -0.5f);
  EXPECT_TRUE(std::isfinite(rig.Target(1)[0]));
  EXPECT_FLOAT_EQ(rig.Target(1)[0], 3.4e36f);
}

TEST_P(Mixer, ReadsOnlyItsOwnTextPins) {
  // A full matrix of -100.00 from a panel: chunks for five pins, more than five needed.
  const std::vector<float> cells(256, -100.0f);
  const auto chunks = vk::matrix::PinTexts(vk::matrix::WriteMatrixText(16, 16, cells, 2), " ");
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  // The levels are 0.001 times 1, 2, 4 up to 128, repeating after eight sources, so a missing item
  // shifts a target's sum by a recognisable amount.
  for (int32_t s = 0; s < size().channels; ++s) rig.Source(s, 0.001f * static_cast<float>(1 << (s % 8)));
  rig.SetTexts(std::vector<std::string>(chunks.begin(), chunks.end()));
  rig.host().Process(0, rig.block());
  // The items the mixer's pins hold, in order (target by target, source by source), within its size.
  size_t items = 0;
  // Each record opens with one parenthesis, so counting them over the pins this size owns counts
  // the header and the items.
  for (int32_t k = 0; k < size().texts; ++k)
    for (char c : chunks[static_cast<size_t>(k)]) items += c == '(';
  --items;  // the header
  for (int32_t t = 0; t < size().channels; ++t) {
    double expected = 0.0;
    for (int32_t s = 0; s < size().channels; ++s) {
      // The text was written for a 16x16 matrix, so item numbers step by 16 for each target even
      // on the 8x8: target 1, source 2 is item 18. Items past the count sat in pins this mixer
      // does not read.
      if (static_cast<size_t>(t * 16 + s) < items) expected -= 0.001 * (1 << (s % 8));
    }
    EXPECT_NEAR(rig.Target(t)[0], expected, 1e-6) << "target " << t;
  }
}

TEST_P(Mixer, AnnouncesEachTargetWithItsStrongestSource) {
  MixerRig rig(size());
  ASSERT_TRUE(rig.loaded());
  rig.Source(0, 0.1f, ST_STATIC);
  rig.Source(1, 0.1f, ST_RUN);
  rig.Source(2, 0.1f, ST_STATIC);
  // Target 1 <- sources 1 and 2 (static), Target 2 <- 1 and 2 (one runs), Target 3 <- none;
  // source 3 lies beyond S = 2 but its own status counts.
  size_t mark = rig.Mark();
  // The middle number sets how many targets are announced, four here, although only two sources
  // are declared. A target with one streaming source is streaming even if its other sources are
  // static.
  rig.SetText(0, "(2,4,5)(0,0,100)(2,0,100)(0,1,100)(1,1,100)(2,3,100)");
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_CHANGED}, {1, ST_RUN}, {2, ST_CHANGED}, {3, ST_CHANGED}}));
  mark = rig.Mark();
  // One source changes, yet all four targets are announced again. Targets 0 and 3 are fed by it
  // and turn to streaming; target 2 has no source and stays changed.
  rig.Source(2, 0.1f, ST_RUN);
  EXPECT_EQ(rig.Announced(mark), (Pairs{{0, ST_RUN}, {1, ST_RUN}, {2, ST_CHANGED}, {3, ST_RUN}}));
}

TEST_P(Mixer, SleepsAfterOneBlockSizeOfWholeCalls) {
  MixerRig rig(size(), 256);
  ASSERT_TRUE(rig.loaded());
  rig.Source(0, 0.5f, ST_RUN);
  rig.SetText(0, "(1,1,1)(0,0,100)");
  for (int i = 0; i < 4; ++i) rig.host().Process(0, 256);
  EXPECT_TRUE(rig.host().RequestsOf(HOST_SLEEP).empty()) << "a streaming source keeps it mixing";

  rig.Source(0, 0.25f, ST_STATIC);
  // The calls of 100, 100 and 56 samples add up to the block size of 256. After 200 the request
  // must not have come yet.
  EXPECT_TRUE(rig.host().Process(0, 100));
  EXPECT_EQ(rig.Target(0)[99], 0.25f) << "mixing goes on while it winds down";
  EXPECT_TRUE(rig.host().Process(100, 100));
  EXPECT_TRUE(rig.host().RequestsOf(HOST_SLEEP).empty());
  EXPECT_TRUE(rig.host().Process(200, 56));  // 256 samples rendered: the sleep request ends this call
  EXPECT_EQ(rig.host().RequestsOf(HOST_SLEEP).size(), 1u);
  // While asleep the call is not passed on, so Process answers false until an event arrives.
  EXPECT_FALSE(rig.host().Process(0, 256));

  // An event wakes it; streaming again, it mixes without end.
  rig.Source(0, 0.5f, ST_RUN);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.host().Process(0, 256));
  EXPECT_EQ(rig.host().RequestsOf(HOST_SLEEP).size(), 1u);
}

TEST_P(Mixer, BuffersAtAnyAlignment) {
  // Each pin's buffer a different 4-byte offset from a 16-byte boundary, as a host may hand them out.
  const std::vector<std::vector<int32_t>> layouts = {{1}, {2}, {3}, {0, 1, 2, 3}, {3, 1, 0, 2, 2}};
  for (const auto& skews : layouts) {
    SCOPED_TRACE(testing::Message() << "skews starting " << skews[0] << ", " << skews.size() << " of them");
    MixerRig rig(size(), 128, skews);
    ASSERT_TRUE(rig.loaded());
    // The header promises 999 items but fewer follow; the mixer must use those that are there.
    std::string text = "(16,16,999)";
    // One pair in three is left out, so targets have gaps in their sources. The gain is s - t
    // percent, which gives negative, zero and positive values.
    for (int32_t t = 0; t < size().channels; ++t)
      for (int32_t s = 0; s < size().channels; ++s)
        if ((s + t) % 3 != 1) text += Item(s, t, s - t);
    // The 8x8 reads the text through its two pins: split it at record boundaries as a panel does.
    const auto pins = vk::matrix::PinTexts(text, "");
    std::vector<std::string> texts(pins.begin(), pins.end());
    for (int32_t s = 0; s < size().channels; ++s) {
      float* in = rig.SourceBuffer(s);
      // Each source runs at its own frequency, so a sample taken from the wrong source or position
      // misses the expected sum.
      for (int32_t i = 0; i < 128; ++i) in[i] = std::sin(0.01f * static_cast<float>(i * (s + 1)));
      rig.host().DeliverStatus(rig.SourcePin(s), ST_RUN);
    }
    rig.SetTexts(texts);
    // The calls cover 128 samples from 0, 118 from 3 and 116 from 5, so both the start and the
    // length leave remainders for vector code to handle.
    for (int32_t offset : {0, 3, 5}) {
      const int32_t frames = 128 - offset - (offset == 0 ? 0 : 7);
      rig.host().Process(offset, frames);
      for (int32_t t = 0; t < size().channels; ++t) {
        for (int32_t i = offset; i < offset + frames; ++i) {
          double expected = 0.0;
          for (int32_t s = 0; s < size().channels; ++s)
            if ((s + t) % 3 != 1) expected += 0.01 * (s - t) * rig.SourceBuffer(s)[i];
          ASSERT_NEAR(rig.Target(t)[i], expected, 1e-5) << "target " << t << " sample " << i;
        }
      }
    }
  }
}

TEST_P(Mixer, MixesWithTheStackAtEvery4ByteSkew) {
  // The 32-bit host promises a 4-byte aligned stack only; vector code must not rely on more.
  std::string text = "(16,16,256)";
  for (int32_t t = 0; t < size().channels; ++t)
    for (int32_t s = 0; s < size().channels; ++s) text += Item(s, t, 3 * s - 2 * t);
  const auto pins = vk::matrix::PinTexts(text, "");
  for (int32_t skew : kStackSkews) {
    SCOPED_TRACE(skew);
    MixerRig rig(size(), 100);
    ASSERT_TRUE(rig.loaded());
    for (int32_t s = 0; s < size().channels; ++s) rig.Source(s, 0.01f * static_cast<float>(s + 1));
    rig.SetTexts(std::vector<std::string>(pins.begin(), pins.end()));
    // Calls the module's process function directly, because the stack must be shifted for this
    // very call. The sources' statuses and the texts have to be delivered before it.
    CallProcessSkewed(rig.host().record()->process, rig.host().record()->object, 0, 100, skew);
    for (int32_t t = 0; t < size().channels; ++t) {
      double expected = 0.0;
      // Level 0.01 x (s + 1) times a gain in percent gives the factor 0.0001: source 1 into target
      // 0 is 0.02 x 0.03 = 0.0006.
      for (int32_t s = 0; s < size().channels; ++s) expected += 0.0001 * (3 * s - 2 * t) * (s + 1);
      for (int32_t i = 0; i < 100; ++i) ASSERT_NEAR(rig.Target(t)[i], expected, 1e-6) << t << " " << i;
    }
  }
}

TEST_P(Mixer, HostileTexts) {
  const std::string megabyte_of_parentheses(1 << 20, '(');
  // The cases cover a megabyte without a complete record, numbers far too large for their type,
  // very long digits, empty fields, and bytes outside ASCII. In the case with five pins the pieces
  // join to "(4,4,4)(1,1,100)(2,2,5)" on the 16x16, while the 8x8 sees only "(4,4,4)(1".
  const std::vector<std::vector<std::string>> cases = {
      {megabyte_of_parentheses},
      {"(16,16,5)" + megabyte_of_parentheses},
      {"(16,16,3)(0,0,100)", megabyte_of_parentheses, ",,,,)"},
      {"(99999999999999999999,99999999999999999999,99999999999999999999)(1,1,1)"},
      {"(-99999999999,4,4)(1,1,1)"},
      {"(4,4,2147483647)" + std::string(200000, ',') + ")"},
      {"(4,4,4)(1,1," + std::string(300000, '9') + ")(2,2,-" + std::string(300000, '9') + ")"},
      {"(4,4,4)(1,1,0." + std::string(300000, '0') + "1)(0,0,1e-99999999999)"},
      {"(4,4,4)(x,y,z)(1,1,)(,,)()(1,1,1"},
      {"(4,4", ",4)(1", ",1,1", "00)(2,2,", "5)"},
      {std::string("(4,4,4)(1,1,5)\x01\xff\x80(2,2,6)")},
  };
  for (const auto& texts : cases) {
    SCOPED_TRACE(texts[0].substr(0, 40));
    MixerRig rig(size());
    ASSERT_TRUE(rig.loaded());
    for (int32_t s = 0; s < size().channels; ++s) rig.Source(s, 1.0f);
    rig.SetTexts(texts);
    rig.host().Process(0, rig.block());
    for (int32_t t = 0; t < size().channels; ++t) {
      // Which items survive is left open here; the rule is that the call returns and that no
      // sample is infinite or NaN.
      for (int32_t i = 0; i < rig.block(); ++i) ASSERT_TRUE(std::isfinite(rig.Target(t)[i])) << t;
    }
  }
}

TEST_P(Mixer, AHostWithFewerPinsThanDescribed) {
  // No pins at all, the first text only, all texts with two sources and no target, then all
  // sources with a single target. On the 8x8 these are 0, 1, 4 and 11 pins.
  for (int32_t pins : {0, 1, size().texts + 2, size().texts + size().channels + 1}) {
    SCOPED_TRACE(pins);
    std::string error;
    auto library = host::ModuleLibrary::Load(ModulePath(size().file), error);
    ASSERT_NE(library, nullptr) << error;
    ScriptedHost host;
    host.Create(library->MakeModule());
    host.Open(44100.0f, 64, pins);
    // Targets 0 and 15 are both routed, so the module has reason to announce targets that a short
    // host does not have.
    const std::string text = "(16,16,3)(0,0,100)(1,15,100)(0,1,100)";
    if (pins > 0) {
      host.SetText(0, text.c_str());
      host.DeliverStatus(0, ST_CHANGED);
    }
    for (int32_t p = 1; p < pins; ++p) host.DeliverStatus(p, ST_RUN);
    host.Process(0, 64);
    // An announcement for a pin the host did not connect would be out of its range, so each index
    // must stay below the given number.
    for (const HostRequest& r : host.RequestsOf(HOST_SET_PIN_STATUS)) EXPECT_LT(r.index, pins);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Mixer, ::testing::Values(kMixer16, kMixer8), SizeName);

}  // namespace
}  // namespace vk::test
