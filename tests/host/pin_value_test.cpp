// A patch value as it reaches the module: float and int numbers as the variable holds them, audio numbers
// as samples and audio strings as volts, enum strings matched against the item names (names that look like
// numbers included, without regard to case) and enum numbers as item values; refusals name the items.
#include "host/pin_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_error.h"

namespace vk::host {
namespace {

using Json = nlohmann::ordered_json;

PinDescription Pin(int32_t datatype, const char* range = nullptr, const char* default_text = nullptr) {
  PinDescription pin;
  pin.name = "P";
  pin.datatype = datatype;
  if (range != nullptr) pin.range_text = range;
  if (default_text != nullptr) pin.default_text = default_text;
  return pin;
}

// The vocoder's "Bands" and the granulator's "Gliss Allowance": item names that are numbers other than
// their values.
constexpr const char* kBands = "4=3,6=5,8=7,12=11,16=15,24=23,32=31,64=63,128=127";
constexpr const char* kGliss = "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128";
constexpr const char* kFreeze = "Off=0,On=1";

struct Case {
  const char* name;
  PinDescription pin;
  Json value;
  double expected;                   // when `refusal` is empty
  std::vector<std::string> refusal;  // texts the error holds
};

TEST(PinValue, PatchValuesReachTheModuleInItsUnits) {
  const Case cases[] = {
      // Floats and ints: the variable's value, a number or a string alike.
      {"float number", Pin(DT_FLOAT), 1.0, 1.0, {}},
      {"float string", Pin(DT_FLOAT), "1", 1.0, {}},
      {"float 144", Pin(DT_FLOAT), 144, 144.0, {}},
      {"float near the float limit", Pin(DT_FLOAT), 3.0e38, 3.0e38, {}},
      {"float beyond a float", Pin(DT_FLOAT), 1e39, 0, {"does not fit in a 32-bit float"}},
      {"int", Pin(DT_INT), 144, 144.0, {}},
      // Audio: a number is a sample, a string volts, with or without the unit.
      {"audio number", Pin(DT_FSAMPLE), 0.5, 0.5, {}},
      {"audio volts", Pin(DT_FSAMPLE), "5", 0.5, {}},
      {"audio volts with the unit", Pin(DT_FSAMPLE), "5 V", 0.5, {}},
      {"audio volts, lower-case unit", Pin(DT_FSAMPLE), "-2.5v", -0.25, {}},
      {"audio unit alone", Pin(DT_FSAMPLE), "V", 0, {"takes a number", "\"5 V\""}},
      {"audio other unit", Pin(DT_FSAMPLE), "5 Hz", 0, {"takes a number"}},
      // Enum strings are item names, numbers item values.
      {"name that looks like a number", Pin(DT_ENUM, kBands), "32", 31.0, {}},
      {"smallest band count", Pin(DT_ENUM, kBands), "4", 3.0, {}},
      {"value as a number", Pin(DT_ENUM, kBands), 31, 31.0, {}},
      {"gliss name", Pin(DT_ENUM, kGliss), "3", 8.0, {}},
      {"gliss value", Pin(DT_ENUM, kGliss), 2, 2.0, {}},
      {"name, other case", Pin(DT_ENUM, kFreeze), "on", 1.0, {}},
      {"name with spaces around", Pin(DT_ENUM, kFreeze), " OFF ", 0.0, {}},
      {"value string is no name",
       Pin(DT_ENUM, kBands),
       "31",
       0,
       {"\"31\" is none of the item names", "32=31"}},
      {"gliss value string is no name",
       Pin(DT_ENUM, kGliss),
       "8",
       0,
       {"none of the item names", "0=1", "7=128"}},
      {"unknown name", Pin(DT_ENUM, kFreeze), "Maybe", 0, {"none of the item names (Off=0, On=1)"}},
      {"number not an item value", Pin(DT_ENUM, kBands), 32, 0, {"32 is none of the items", "4=3"}},
      // An enum without names reads a string as its integer.
      {"range: string", Pin(DT_ENUM, "range 2,16"), "16", 16.0, {}},
      {"range: string outside", Pin(DT_ENUM, "range 2,16"), "17", 0, {"outside the range 2 to 16"}},
      {"range: not an integer", Pin(DT_ENUM, "range 2,16"), "many", 0, {"not an integer from 2 to 16"}},
      {"no list: string", Pin(DT_ENUM), "25", 25.0, {}},
      {"no list: not an integer", Pin(DT_ENUM), "x", 0, {"not an integer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal.empty()) {
      EXPECT_EQ(ValueFromJson(c.value, c.pin).number, c.expected);
      continue;
    }
    try {
      ValueFromJson(c.value, c.pin);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      for (const std::string& text : c.refusal)
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
  }
}

// A module's default text holds the item's value, as the module writes it ("7" on "Bands" is the item
// "8"), or a name; audio defaults are volts.
TEST(PinValue, DefaultTextsKeepTheirMeaning) {
  EXPECT_EQ(DefaultValue(Pin(DT_ENUM, kBands, "7")).number, 7.0);
  EXPECT_EQ(DefaultValue(Pin(DT_ENUM, kGliss, "1")).number, 1.0);
  EXPECT_EQ(DefaultValue(Pin(DT_ENUM, kFreeze, "On")).number, 1.0);
  EXPECT_EQ(DefaultValue(Pin(DT_ENUM, kFreeze, "nonsense")).number, 0.0);  // the first item
  EXPECT_EQ(DefaultValue(Pin(DT_FSAMPLE, nullptr, "5")).number, 0.5);
  EXPECT_EQ(DefaultValue(Pin(DT_FLOAT, nullptr, "500")).number, 500.0);
}

}  // namespace
}  // namespace vk::host
