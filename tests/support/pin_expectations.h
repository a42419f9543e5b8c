// A module's pin list as its reference gives it, checked row by row against what the module describes
// to a host: name, direction, type, default and range texts (a missing text is null), no flags, a
// variable bound to every pin, and nothing past the last row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/contract.h"

namespace vk::test {

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_text;
  const char* range_text;
};

// Host: any test host with bool Describe(int32_t index, PinProperties&) (ScriptedHost, Gen1Host).
template <class Host>
void ExpectPins(Host& host, const std::vector<PinRow>& rows) {
  PinProperties pin{};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_TRUE(host.Describe(static_cast<int32_t>(i), pin));
    EXPECT_STREQ(pin.name, rows[i].name);
    EXPECT_EQ(pin.direction, rows[i].direction);
    EXPECT_EQ(pin.datatype, rows[i].datatype);
    EXPECT_STREQ(pin.defaultText, rows[i].default_text);  // both null, or the same text
    EXPECT_STREQ(pin.rangeText, rows[i].range_text);
    EXPECT_EQ(pin.flags, 0);
    EXPECT_NE(pin.variable, nullptr);
  }
  EXPECT_FALSE(host.Describe(static_cast<int32_t>(rows.size()), pin));
}

}  // namespace vk::test
