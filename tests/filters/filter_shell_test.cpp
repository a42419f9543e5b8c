// The rules the three filters share through their shell, one table row per filter: a signal that stops
// at 0 winds the module down only once the output has rung down to exact silence, and the output stays
// finite whatever arrives on any pin. The rows each
// module has of its own (its status table, its other inputs held at 0) stay in its own test.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/filters/filter_cases.h"
#include "tests/filters/filter_rig.h"

namespace vk::test {
namespace {

struct Filter {
  const char* file;
  std::function<void(FilterRig&)> sounding;  // starts it sounding: its signals streaming
  std::function<void(FilterRig&)> ringing;   // the same, with the settings that ring longest
  const char* silencing;                     // the signal input whose stop at 0 silences the output
  int32_t ring_blocks;  // the output still rings at least this many blocks after that stop
  int32_t most_blocks;  // and has rung down within this many
  std::vector<const char*> hostile_pins;
  std::function<Signal(const std::string&)> recovery;  // what a pin streams after its hostile value
  std::vector<const char*> list_pins;
  std::vector<int32_t> list_values;
};
void PrintTo(const Filter& filter, std::ostream* os) { *os << filter.file; }

Signal Recovery(const std::string& pin) {
  return pin == "Signal" || pin == "Carrier" ? Saw(110.0, 0.5f) : Noise(0.3f);
}

void SoundingVocoder(FilterRig& rig) {
  rig.SetEnum("Bands", 127);
  rig.Stream("Carrier", Saw(110.0, 0.5f));
  rig.Stream("Modulator", Noise(0.3f));
}

const Filter kFilters[] = {
    {"YOX AllPass",
     [](FilterRig& rig) { rig.Stream("Signal", Saw(110.0, 0.5f)); },
     [](FilterRig& rig) {
       rig.Set("Pitch", 0.0f);  // the lowest turnover and quality ring longest (a pole at 0.9997)
       rig.Set("Resonance", 0.0f);
       rig.Stream("Signal", Noise(0.3f));
     },
     "Signal",
     20,
     2000,
     {"Signal", "Pitch", "Resonance"},
     Recovery,
     {},
     {}},
    {"YOX DBV",
     [](FilterRig& rig) {
       rig.Stream("Carrier", Saw(110.0, 0.5f));
       rig.Stream("Modulator", Noise(0.3f));
     },
     [](FilterRig& rig) {
       rig.Set("Decay", 0.0f);  // as the module's own rows, which stop the modulator
       rig.Stream("Carrier", Saw(110.0, 0.5f));
       rig.Stream("Modulator", Noise(0.3f));
     },
     "Carrier",
     0,
     100,
     {"Carrier", "Modulator", "Frequency", "Attack", "Decay", "Level"},
     Recovery,
     {"Freeze", "Freq offset"},
     {-32768, -1, 0, 9, 32767}},
    {"YOX Voccoder",
     SoundingVocoder,
     SoundingVocoder,
     "Carrier",
     0,
     100,
     {"Carrier", "Modulator", "Frequency", "Separation", "Attack", "Decay", "Peak RMS"},
     Recovery,
     {"Freeze"},
     {-32768, -1, 2, 32767}},
};

class FilterShellTest : public ::testing::TestWithParam<Filter> {};

TEST_P(FilterShellTest, ASignalThatStopsAtZeroWindsDownOnceTheOutputHasRungDown) {
  const Filter& f = GetParam();
  FilterRig rig(f.file);
  ASSERT_TRUE(rig.loaded());
  f.ringing(rig);
  rig.Run(4 * 1024);
  rig.Set(f.silencing, 0.0f);
  EXPECT_EQ(rig.LastAnnounced(), ST_RUN);  // still ringing: it streams on
  const size_t announced = rig.Announced().size();
  std::vector<float> tail;
  for (int b = 0; b < f.most_blocks && rig.Sleeps() == 0; ++b) {
    const std::vector<float> block = rig.Run(1024);
    tail.insert(tail.end(), block.begin(), block.end());
  }
  ASSERT_EQ(rig.Sleeps(), 1u);
  ASSERT_EQ(rig.Announced().size(), announced + 1);
  EXPECT_EQ(rig.LastAnnounced(), ST_CHANGED);
  EXPECT_GT(Peak(tail, 0, 1024), 1e-3);  // it was still sounding
  EXPECT_GT(tail.size(), static_cast<size_t>(f.ring_blocks) * 1024);
  for (size_t i = tail.size() - 1024; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
}

TEST_P(FilterShellTest, HostileValuesLeaveTheOutputFinite) {
  const Filter& f = GetParam();
  ExpectFiniteUnderHostileSamples(f.file, f.hostile_pins, f.sounding, f.recovery);
  if (!f.list_pins.empty()) ExpectFiniteUnderListValues(f.file, f.list_pins, f.list_values, f.sounding);
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterShellTest, ::testing::ValuesIn(kFilters));

}  // namespace
}  // namespace vk::test
