// Checks every filter's tests share: a table of input statuses with the output status they give and
// whether and when the module sleeps, and hostile values on each audio input.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/filters/filter_rig.h"

namespace vk::test {

// What a case's module does after the setup.
enum class AfterSetup {
  kRuns,  // keeps running and sounding
  kSleepsAfterOneBlock,
  kSleepsOnceSteady,  // streams while its output still rings towards the value it holds, then winds down
};

struct StatusCase {
  const char* name;
  std::function<void(FilterRig&)> setup;  // sets the inputs
  int32_t announced;                      // the output status right after the setup
  AfterSetup after;
  int32_t settled = ST_STATIC;  // kSleepsOnceSteady: the status announced once the output is steady
};

// Each case on a fresh instance of `file_base`: the announced status, no sleep before one block size
// (1024 samples, in two calls) has run since the setup, and from then on one sleep or none. A module that
// waits for a steady output sleeps within 400 blocks, and the block it holds moves by at most 1e-5 (the
// filters' steady span); it must have been ringing at first, or the case shows nothing.
inline void ExpectStatusCases(const std::string& file_base, const std::vector<StatusCase>& cases) {
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig rig(file_base);
    ASSERT_TRUE(rig.loaded());
    c.setup(rig);
    EXPECT_EQ(rig.LastAnnounced(), c.announced);
    const std::vector<float> first = rig.Run(1000);
    EXPECT_EQ(rig.Sleeps(), 0u);
    rig.Run(24);
    if (c.after == AfterSetup::kSleepsOnceSteady) {
      EXPECT_GT(Span(first), 1e-5);
      std::vector<float> block;
      for (int b = 0; b < 400 && rig.Sleeps() == 0; ++b) block = rig.Run(1024);
      ASSERT_EQ(rig.Sleeps(), 1u);
      EXPECT_EQ(rig.LastAnnounced(), c.settled);
      EXPECT_LE(Span(block), 1e-5);
      rig.Run(8 * 1024);
      EXPECT_EQ(rig.Sleeps(), 1u);
      continue;
    }
    const bool sleeps = c.after == AfterSetup::kSleepsAfterOneBlock;
    EXPECT_EQ(rig.Sleeps(), sleeps ? 1u : 0u);
    const std::vector<float> later = rig.Run(8 * 1024);
    EXPECT_EQ(rig.Sleeps(), sleeps ? 1u : 0u);
    if (!sleeps) {
      EXPECT_GT(Peak(later, later.size() - 1024), 0.0);
    }
  }
}

// Samples no signal should hold: not a number, infinities, huge values, a denormal.
inline const std::vector<float>& HostileSamples() {
  static const std::vector<float> samples{std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(),
                                          1e30f,
                                          -1e30f,
                                          1e-40f};
  return samples;
}

// Each hostile sample streamed on each of `pins` of an instance that `setup` starts sounding: the output
// stays finite, and once the pin streams `recovery` again it is finite and sounding.
inline void ExpectFiniteUnderHostileSamples(const std::string& file_base,
                                            const std::vector<const char*>& pins,
                                            const std::function<void(FilterRig&)>& setup,
                                            const std::function<Signal(const std::string&)>& recovery) {
  for (const char* pin : pins) {
    for (float value : HostileSamples()) {
      SCOPED_TRACE(testing::Message() << pin << " = " << value);
      FilterRig rig(file_base);
      ASSERT_TRUE(rig.loaded());
      setup(rig);
      rig.Stream(pin, [value](int64_t) { return value; });
      EXPECT_TRUE(AllFinite(rig.Run(3 * 1024)));
      rig.Stream(pin, recovery(pin));
      const std::vector<float> after = rig.Run(3 * 1024);
      EXPECT_TRUE(AllFinite(after));
      EXPECT_GT(Peak(after, after.size() - 1024), 0.0);
    }
  }
}

// Each value on each list pin of an instance that `setup` starts sounding: the output stays finite.
inline void ExpectFiniteUnderListValues(const std::string& file_base, const std::vector<const char*>& pins,
                                        const std::vector<int32_t>& values,
                                        const std::function<void(FilterRig&)>& setup) {
  for (const char* pin : pins) {
    for (int32_t value : values) {
      SCOPED_TRACE(testing::Message() << pin << " = " << value);
      FilterRig rig(file_base);
      ASSERT_TRUE(rig.loaded());
      setup(rig);
      rig.SetEnum(pin, value);
      EXPECT_TRUE(AllFinite(rig.Run(3 * 1024)));
    }
  }
}

}  // namespace vk::test
