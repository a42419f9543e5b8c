// Plimbo Status loaded from its built library: "Active" follows the status of "Signal", never its samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "host/module_library.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

// Pin indexes in the order the module describes its pins; Description checks that order.
constexpr int32_t kSignal = 0, kActive = 1;

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath("Plimbo Status"), error);
    ASSERT_NE(library_, nullptr) << error;
    host_.Create(library_->MakeModule());
    // The clock is set before Open so that OpenAnnouncesActiveOnce can recognise the announcement
    // by its time, 64.
    host_.clock = 64;
    host_.Open(44100.0f, 256);
  }
  // Whether every sample "Active" wrote in the last call of 256 is `level`.
  bool ActiveIs(float level) {
    // Reads the whole buffer, so it holds only after a Process(0, 256) that followed the status
    // under test.
    const float* active = host_.Buffer(kActive);
    return std::all_of(active, active + 256, [level](float x) { return x == level; });
  }

  // Declared before the host so that it is destroyed after it: the module's code must stay loaded
  // while the host still holds the module.
  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedHost host_;
};

TEST_F(StatusTest, Description) {
  ModuleProperties properties{};
  ASSERT_EQ(library_->GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "pl:Status");
  EXPECT_STREQ(properties.id, "Plimbo Status");
  EXPECT_EQ(properties.sdkVersion, 2230);
  // A match at position 0 tests the beginning only; whatever text follows the blank line is left
  // open.
  EXPECT_EQ(std::string(properties.about)
                .rfind("Status Indicator\n\nIf input signal is active (ST_RUN), then 'Active' = 10 V.\n"
                       "If input signal is in sleepmode (ST_STATIC) then 'Active' = 0 V.\n\n",
                       0),
            0u);
  test::ExpectPins(host_, {{"Signal", DIR_IN, DT_FSAMPLE, "0", nullptr},
                           {"Active", DIR_OUT, DT_FSAMPLE, nullptr, nullptr}});
}

// "Active" is announced streaming once, at open, and the module never sleeps.
TEST_F(StatusTest, OpenAnnouncesActiveOnce) {
  const auto statuses = host_.RequestsOf(HOST_SET_PIN_STATUS);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].index, kActive);
  EXPECT_EQ(statuses[0].value, ST_RUN);
  EXPECT_EQ(statuses[0].ptr, 64);
  // Streaming, changed, static and streaming again, each followed by a full block: none of them
  // may add a second announcement or a sleep request.
  for (int32_t status : {ST_RUN, ST_CHANGED, ST_STATIC, ST_RUN}) {
    host_.DeliverStatus(kSignal, status);
    host_.Process(0, 256);
  }
  EXPECT_EQ(host_.RequestsOf(HOST_SET_PIN_STATUS).size(), 1u);
  EXPECT_TRUE(host_.RequestsOf(HOST_SLEEP).empty());
}

TEST_F(StatusTest, ActiveFollowsEachStatusOfSignal) {
  host_.Process(0, 256);
  EXPECT_TRUE(ActiveIs(0.0f)) << "inactive until a notification finds Signal streaming";
  struct Case {
    int32_t status;
    float active;
  };
  // The cases run in order on one module, so each starts from the output the one before left.
  // ST_CHANGED already gives 0 V, ST_RUN brings back 1.0 (10 V), and a repeated ST_STATIC leaves 0
  // V.
  for (const Case& c : {Case{ST_RUN, 1.0f}, Case{ST_CHANGED, 0.0f}, Case{ST_RUN, 1.0f}, Case{ST_STATIC, 0.0f},
                        Case{ST_STATIC, 0.0f}}) {
    SCOPED_TRACE(c.status);
    host_.DeliverStatus(kSignal, c.status);
    host_.Process(0, 256);
    EXPECT_TRUE(ActiveIs(c.active));
  }
}

TEST_F(StatusTest, SamplesOnSignalNeverCount) {
  host_.Fill(kSignal, 0.0f);
  // Samples and status are set against each other: zeros while streaming must read 1.0, and 0.9
  // while static must read 0.
  host_.DeliverStatus(kSignal, ST_RUN);
  host_.Process(0, 256);
  EXPECT_TRUE(ActiveIs(1.0f)) << "a streaming signal of zeros";
  host_.Fill(kSignal, 0.9f);
  host_.DeliverStatus(kSignal, ST_STATIC);
  host_.Process(0, 256);
  EXPECT_TRUE(ActiveIs(0.0f)) << "a static signal of 9 V";
}

}  // namespace
}  // namespace vk
