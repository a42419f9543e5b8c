// Pin tables: numbered rows for the many-pin modules, the variables rows bind, and the lookup.
#include "framework/pin_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vk {
namespace {

// The shape of a 16-input mixer: 16 audio inputs, 16 gains, one output (33 pins).
class Mixer16 {
  // An audio pin binds a buffer pointer and a gain pin the value itself, so the two arrays differ
  // in element type.
  float* in_[16] = {};
  float gain_[16] = {};
  float* out_ = nullptr;

 public:
  static constexpr int32_t kChannels = 16;
  // The blocks follow one another: inputs take 0 to 15, gains 16 to 31, the output is 32, and
  // kPinCount comes to 33.
  enum Pin : int32_t { kIn1 = 0, kGain1 = kIn1 + kChannels, kOut = kGain1 + kChannels, kPinCount };
  using Pins = PinRows<Mixer16>;
  // Numbered rows leave the name null because it is made from the prefix and the element's number.
  // The table is constexpr and refers to members, so Describe needs an object to give a variable's
  // address.
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Numbered<&Mixer16::in_, "Input">(kIn1, {nullptr, DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Numbered<&Mixer16::gain_, "Gain">(kGain1, {nullptr, DIR_IN, DT_FLOAT, "8", "range 0,10"}),
      Pins::Bind<&Mixer16::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}));

  void* InAddress(int i) { return &in_[i]; }
  void* GainAddress(int i) { return &gain_[i]; }
  void* OutAddress() { return &out_; }
};

// Bands numbered from 0, beside an unbound MIDI pin.
class Bands {
  uint8_t on_[3] = {};

 public:
  using Pins = PinRows<Bands>;
  // One unbound row and three bands fill the four places. Numbering starts at 0 but the pins at 1,
  // so pin 1 is "Band 0" and pin 3 is "Band 2".
  static constexpr auto kPins =
      Pins::Table<4>(Pins::Unbound(0, {"MIDI In", DIR_IN, DT_MIDI}),
                     Pins::Numbered<&Bands::on_, "Band", 0>(1, {nullptr, DIR_IN, DT_BOOL}));
  void* OnAddress(int i) { return &on_[i]; }
};

TEST(PinTableTest, NumberedRowsNameBindAndDescribeEveryPin) {
  static_assert(Mixer16::kPins.size() == 33);
  Mixer16 mixer;
  for (int32_t index = 0; index < 33; ++index) {
    SCOPED_TRACE(index);
    PinProperties p{};
    ASSERT_TRUE(Mixer16::kPins.Describe(mixer, index, &p));
    if (index < 16) {
      EXPECT_EQ(std::string(p.name), "Input " + std::to_string(index + 1));
      EXPECT_EQ(p.variable, mixer.InAddress(index));
      EXPECT_EQ(p.direction, DIR_IN);
      EXPECT_EQ(p.datatype, DT_FSAMPLE);
      EXPECT_STREQ(p.defaultText, "0");
      EXPECT_EQ(p.rangeText, nullptr);
    } else if (index < 32) {
      // Names count from 1, elements from 0: index 16 is "Gain 1" on gain_[0], index 31 is "Gain
      // 16" on gain_[15].
      EXPECT_EQ(std::string(p.name), "Gain " + std::to_string(index - 15));
      EXPECT_EQ(p.variable, mixer.GainAddress(index - 16));
      EXPECT_EQ(p.datatype, DT_FLOAT);
      EXPECT_STREQ(p.defaultText, "8");
      EXPECT_STREQ(p.rangeText, "range 0,10");
    } else {
      EXPECT_STREQ(p.name, "Out");
      EXPECT_EQ(p.variable, mixer.OutAddress());
      EXPECT_EQ(p.direction, DIR_OUT);
    }
    EXPECT_EQ(p.flags, 0);
  }
}

TEST(PinTableTest, NamesAreStoredOncePerTable) {
  // Two instances describe the same name pointers: the texts live in the library, not in an object.
  Mixer16 a, b;
  PinProperties pa{}, pb{};
  ASSERT_TRUE(Mixer16::kPins.Describe(a, 15, &pa));
  ASSERT_TRUE(Mixer16::kPins.Describe(b, 15, &pb));
  // On char pointers EXPECT_EQ compares addresses, not text, which is what proves the sharing.
  EXPECT_EQ(pa.name, pb.name);
  EXPECT_EQ(std::strlen(pa.name), std::strlen("Input 16"));
  EXPECT_NE(pa.variable, pb.variable);
}

TEST(PinTableTest, NumberingFromZeroAndUnboundPins) {
  Bands bands;
  PinProperties midi{};
  ASSERT_TRUE(Bands::kPins.Describe(bands, 0, &midi));
  EXPECT_STREQ(midi.name, "MIDI In");
  EXPECT_EQ(midi.variable, nullptr);
  for (int i = 0; i < 3; ++i) {
    PinProperties p{};
    ASSERT_TRUE(Bands::kPins.Describe(bands, 1 + i, &p));
    EXPECT_EQ(std::string(p.name), "Band " + std::to_string(i));
    EXPECT_EQ(p.variable, bands.OnAddress(i));
    EXPECT_EQ(p.datatype, DT_BOOL);
  }
}

TEST(PinTableTest, LookupRefusesPastTheEndNegativeAndNull) {
  Mixer16 mixer;
  PinProperties p{};
  // 33 is the first index past the table; the extremes would expose a bounds check that overflows.
  for (int32_t index : {-1, 33, 1000, INT32_MIN, INT32_MAX})
    EXPECT_FALSE(Mixer16::kPins.Describe(mixer, index, &p));
  EXPECT_EQ(p.name, nullptr);  // left as the caller cleared it
  // Index 0 is valid, so only the null destination can cause this refusal.
  EXPECT_FALSE(Mixer16::kPins.Describe(mixer, 0, nullptr));
}

TEST(PinTableTest, NumberedNamesCoverWideNumbers) {
  using Names = NumberedNames<"Ch", 3, 2147483645>;
  // Three names from 2147483645 end exactly on INT32_MAX, ten digits long.
  EXPECT_STREQ(Names::kTexts[0].data(), "Ch 2147483645");
  EXPECT_STREQ(Names::kTexts[2].data(), "Ch 2147483647");
}

}  // namespace
}  // namespace vk
