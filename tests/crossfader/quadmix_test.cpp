// Both XY crossfaders loaded from their built libraries and driven through `main`: descriptions, the
// corners, the centre, the pans, the status announcements and the splitting of calls at events.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/gen1_host.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/skewed_call.h"

namespace vk {
namespace {

struct Form {
  const char* file;
  const char* name;
  const char* id;
  bool stereo;
  int32_t a, b, c, d, y, x;
  int32_t pan[4];  // stereo only
  int32_t out[2];  // mono: one output
};

const Form kMono{"QuadmixMono",    "QuadmixM", "Ondrix Vector", false, 0, 1, 3, 4, 2, 5,
                 {-1, -1, -1, -1}, {6, -1}};
const Form kStereo{"Quadmix", "QuadmixS", "Ondrix VectorS", true, 0, 1, 2, 3, 8, 9, {4, 5, 6, 7}, {10, 11}};

// The blend as written, a float rounding at every step, for one sample.
struct Expected {
  float mono, left, right;
};
Expected Blend(float a, float b, float c, float d, float fade_x, float fade_y, const float pan[4]) {
  const float y = 0.5f + fade_y, x = 0.5f + fade_x;
  const float ny = 1.0f - y, nx = 1.0f - x;
  const float w[4] = {a * nx * y, b * x * y, c * x * ny, d * ny * nx};
  Expected e{w[0] + w[1] + w[2] + w[3], 0.0f, 0.0f};
  float p[4];
  for (int k = 0; k < 4; ++k) p[k] = 0.5f + pan[k];
  e.left = w[0] * (1.0f - p[0]) + w[1] * (1.0f - p[1]) + w[2] * (1.0f - p[2]) + w[3] * (1.0f - p[3]);
  e.right = w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3];
  return e;
}

class QuadmixTest : public ::testing::TestWithParam<Form> {
 protected:
  const Form& form() const { return GetParam(); }
  // Opens with constant inputs and fades (and pans), then runs one call of `frames`.
  void RunConstant(float a, float b, float c, float d, float x, float y, float pan = 0.0f,
                   int32_t frames = 64) {
    rig_->Open(44100.0f, frames);
    for (auto [pin, value] : {std::pair{form().a, a},
                              {form().b, b},
                              {form().c, c},
                              {form().d, d},
                              {form().x, x},
                              {form().y, y}}) {
      rig_->Fill(pin, value);
    }
    if (form().stereo) {
      for (int32_t p : form().pan) rig_->Fill(p, pan);
    }
    rig_->Process(0, frames);
  }
  float Out(int32_t k, int32_t i = 0) { return rig_->Buffer(form().out[k])[i]; }

  std::unique_ptr<test::Gen1Host> rig_ = std::make_unique<test::Gen1Host>(GetParam().file);
};

TEST_P(QuadmixTest, DescriptionThroughTheDispatcher) {
  Gen1ModuleProperties properties{};
  ASSERT_EQ(rig_->Dispatch(G1_GET_MODULE_PROPERTIES, 0, 0, &properties), 1);
  EXPECT_STREQ(properties.name, form().name);
  EXPECT_STREQ(properties.id, form().id);
  EXPECT_STREQ(properties.about, "by Ondrix");
  EXPECT_EQ(rig_->record()->magic, kDspMagic);
  EXPECT_EQ(rig_->record()->version, 1);

  const std::vector<std::pair<const char*, const char*>> names_defaults =
      form().stereo
          ? std::vector<std::pair<const char*, const char*>>{{"Input A", "0"},      {"Input B", "5"},
                                                             {"Input C", "0"},      {"Input D", "5"},
                                                             {"Pan A", "0"},        {"Pan B", "0"},
                                                             {"Pan C", "0"},        {"Pan D", "0"},
                                                             {"Y-Fade input", "0"}, {"X-Fade input", "0"},
                                                             {"OutputL", nullptr},  {"OutputR", nullptr}}
          : std::vector<std::pair<const char*, const char*>>{
                {"Input A", "0"}, {"Input B", "5"},      {"Y-Fade input", "0"}, {"Input C", "0"},
                {"Input D", "5"}, {"X-Fade input", "0"}, {"Output", nullptr}};
  // Every pin is audio; the inputs have a default, the pans and fades also a range of +-5 V.
  std::vector<test::PinRow> rows;
  for (const auto& [name, default_text] : names_defaults) {
    const bool control = std::string(name).find("Fade") != std::string::npos || name[0] == 'P';
    rows.push_back({name, default_text != nullptr ? DIR_IN : DIR_OUT, DT_FSAMPLE, default_text,
                    control ? "5,-5,5,-5" : nullptr});
  }
  test::ExpectPins(*rig_, rows);
}

// Both fades at +-5 V select one corner exactly; with pans at the centre each side gets half of it.
TEST_P(QuadmixTest, TheCornersAndTheCentre) {
  struct Case {
    float x, y, expected;
  };
  for (const Case& c :
       {Case{0.5f, 0.5f, 0.2f}, Case{-0.5f, 0.5f, 0.1f}, Case{0.5f, -0.5f, 0.3f}, Case{-0.5f, -0.5f, 0.4f},
        Case{0.0f, 0.0f, (0.1f * 0.25f + 0.2f * 0.25f) + 0.3f * 0.25f + 0.4f * 0.25f}}) {
    SCOPED_TRACE(testing::Message() << "X " << c.x << ", Y " << c.y);
    rig_ = std::make_unique<test::Gen1Host>(form().file);  // a fresh object per case
    RunConstant(0.1f, 0.2f, 0.3f, 0.4f, c.x, c.y);
    for (int32_t k = 0; k < (form().stereo ? 2 : 1); ++k) {
      EXPECT_EQ(Out(k, 0), form().stereo ? c.expected * 0.5f : c.expected);
      EXPECT_EQ(Out(k, 63), Out(k, 0));
    }
  }
}

TEST_P(QuadmixTest, EqualInputsAtTheCentreGiveTheInput) {
  RunConstant(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(Out(0), form().stereo ? 0.5f : 1.0f);
  if (form().stereo) {
    EXPECT_EQ(Out(1), 0.5f);
  }
}

// Fades beyond +-5 V are not clamped: weights leave 0 to 1.
TEST_P(QuadmixTest, FadesAreNotClamped) {
  RunConstant(0.1f, 0.2f, 0.3f, 0.4f, 1.0f, 0.5f);  // x = 1.5: A weighs -0.5, B 1.5
  const float pan[4] = {};
  const Expected e = Blend(0.1f, 0.2f, 0.3f, 0.4f, 1.0f, 0.5f, pan);
  EXPECT_EQ(Out(0), form().stereo ? e.left : e.mono);
  EXPECT_FLOAT_EQ(e.mono, 0.1f * -0.5f + 0.2f * 1.5f);
}

// Every sample of random inputs, fades and pans is the written blend to the bit, whichever vector width
// the processor gave the module, at every offset a split call may start from.
TEST_P(QuadmixTest, EverySampleIsTheWrittenBlend) {
  constexpr int32_t kBlock = 203;
  rig_->Open(44100.0f, kBlock);
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  };
  std::vector<int32_t> audio_pins{form().a, form().b, form().c, form().d, form().x, form().y};
  if (form().stereo) audio_pins.insert(audio_pins.end(), form().pan, form().pan + 4);
  for (int32_t pin : audio_pins) {
    for (int32_t i = 0; i < kBlock; ++i) rig_->Buffer(pin)[i] = next();
  }
  rig_->Process(0, 17);
  rig_->Process(17, 1);
  rig_->Process(18, kBlock - 18);
  for (int32_t i = 0; i < kBlock; ++i) {
    auto at = [&](int32_t pin) { return rig_->Buffer(pin)[i]; };
    float pan[4] = {};
    if (form().stereo) {
      for (int k = 0; k < 4; ++k) pan[k] = at(form().pan[k]);
    }
    const Expected e =
        Blend(at(form().a), at(form().b), at(form().c), at(form().d), at(form().x), at(form().y), pan);
    if (form().stereo) {
      ASSERT_EQ(std::bit_cast<uint32_t>(Out(0, i)), std::bit_cast<uint32_t>(e.left)) << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(Out(1, i)), std::bit_cast<uint32_t>(e.right)) << i;
    } else {
      ASSERT_EQ(std::bit_cast<uint32_t>(Out(0, i)), std::bit_cast<uint32_t>(e.mono)) << i;
    }
  }
}

// A host may call with the stack aligned to 4 bytes only (32-bit Windows): every skew gives the same
// samples on whichever path the module took.
TEST_P(QuadmixTest, AnyStackSkewGivesTheSameSamples) {
  rig_->Open(44100.0f, 64);
  for (int32_t pin : {form().a, form().b, form().c, form().d, form().x, form().y}) {
    for (int32_t i = 0; i < 64; ++i) rig_->Buffer(pin)[i] = 0.01f * static_cast<float>(i - pin);
  }
  rig_->Process(0, 64);
  const std::vector<float> first(rig_->Buffer(form().out[0]), rig_->Buffer(form().out[0]) + 64);
  for (int32_t skew : test::kStackSkews) {
    SCOPED_TRACE(skew);
    rig_->Fill(form().out[0], 0.0f);
    test::CallProcessSkewed(rig_->record()->process, rig_->record(), 0, 64, skew);
    EXPECT_EQ(std::vector<float>(rig_->Buffer(form().out[0]), rig_->Buffer(form().out[0]) + 64), first);
  }
}

// Any pin's event announces every output streaming, at the module's own clock, in pin order.
TEST_P(QuadmixTest, EveryPinChangeAnnouncesTheOutputsStreaming) {
  rig_->clock = 1000;
  rig_->Open(44100.0f, 64);
  rig_->QueueStatus(form().a, 1010, ST_RUN);
  rig_->QueueStatus(form().x, 1020, ST_CHANGED);
  rig_->Process(0, 64);
  std::vector<std::array<intptr_t, 3>> statuses;
  for (const test::Gen1Request& r : rig_->requests) {
    if (r.opcode == HOST_SET_PIN_STATUS) statuses.push_back({r.index, r.value, r.ptr});
  }
  std::vector<std::array<intptr_t, 3>> expected;
  for (intptr_t time : {1010, 1020}) {
    for (int32_t k = 0; k < (form().stereo ? 2 : 1); ++k) expected.push_back({form().out[k], ST_RUN, time});
  }
  EXPECT_EQ(statuses, expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, QuadmixTest, ::testing::Values(kMono, kStereo),
                         [](const testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.stereo ? "Stereo" : "Mono");
                         });

// Stereo: pans at -5 V send everything left, at +5 V everything right.
TEST(QuadmixStereo, PansSendEachInputLeftOrRight) {
  for (const float pan : {-0.5f, 0.5f}) {
    test::Gen1Host rig("Quadmix");
    rig.Open(44100.0f, 16);
    const float inputs[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int32_t k = 0; k < 4; ++k) {
      rig.Fill(k, inputs[k]);
      rig.Fill(4 + k, pan);
    }
    rig.Fill(8, 0.1f);   // Y
    rig.Fill(9, -0.2f);  // X
    rig.Process(0, 16);
    const float none[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
    const float mono = Blend(0.1f, 0.2f, 0.3f, 0.4f, -0.2f, 0.1f, none).mono;
    EXPECT_EQ(rig.Buffer(10)[15], pan < 0 ? mono : 0.0f);
    EXPECT_EQ(rig.Buffer(11)[15], pan < 0 ? 0.0f : mono);
  }
}

// Block splitting through the module: a call event queued through opcode 7 changes "X-Fade input" from
// sample 10 on; the samples before it were rendered before it ran. Two events at one time run in arrival
// order; one due exactly at the end of the call waits for the next call.
struct CallLog {
  std::vector<std::pair<int, int32_t>>* calls;
  int tag;
  test::Gen1Host* rig;
  int32_t from;  // the X buffer becomes -0.5 from this sample on (-1: leave it)
};

void VK_CDECL LogCall(void* object) {
  auto* log = static_cast<CallLog*>(object);
  log->calls->push_back({log->tag, log->rig->clock});
  if (log->from >= 0) std::fill(log->rig->Buffer(5) + log->from, log->rig->Buffer(5) + 64, -0.5f);
}

TEST(QuadmixMono, ACallIsSplitAtItsEvents) {
  test::Gen1Host rig("QuadmixMono");
  rig.Open(44100.0f, 64);
  rig.Fill(0, 0.25f);  // A
  rig.Fill(1, 0.75f);  // B
  rig.Fill(2, 0.5f);   // Y at +5 V: A and B only
  rig.Fill(5, 0.5f);   // X at +5 V: B
  std::vector<std::pair<int, int32_t>> calls;
  CallLog first{&calls, 1, &rig, 10}, second{&calls, 2, &rig, -1}, at_end{&calls, 3, &rig, -1};
  Gen1CallRecord records[3] = {{&first, &LogCall}, {&second, &LogCall}, {&at_end, &LogCall}};
  rig.Queue(ModuleEvent{64, EV_GEN1_CALL, 0, 0, &records[2], nullptr});
  rig.Queue(ModuleEvent{10, EV_GEN1_CALL, 0, 0, &records[0], nullptr});
  rig.Queue(ModuleEvent{10, EV_GEN1_CALL, 0, 0, &records[1], nullptr});
  rig.Process(0, 64);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int32_t>>{{1, 0}, {2, 0}}));  // the rig's clock moves after
  EXPECT_EQ(rig.Buffer(6)[9], 0.75f);
  EXPECT_EQ(rig.Buffer(6)[10], 0.25f);
  EXPECT_EQ(rig.Dispatch(G1_QUEUE_EMPTY), 0);
  rig.Process(0, 64);
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].first, 3);
  EXPECT_EQ(rig.Dispatch(G1_QUEUE_EMPTY), 1);
}

}  // namespace
}  // namespace vk
