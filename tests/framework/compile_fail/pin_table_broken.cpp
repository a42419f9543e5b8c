// A pin table broken in one of several ways, chosen by VK_BROKEN_CASE; each must stop the build with
// the check that names the fault (tests/CMakeLists.txt). Case 0 is the sound table, which compiles.
#include <cstdint>

#include "framework/pin_table.h"

namespace vk {

class Broken {
  float* in_ = nullptr;
  float* out_ = nullptr;
  float level_ = 0.0f;
  int16_t mode_ = 0;

 public:
  enum Pin : int32_t { kIn, kOut, kLevel, kMode, kPinCount };
  using Pins = PinRows<Broken>;
#if VK_BROKEN_CASE == 0
  static constexpr auto kPins =
      Pins::Table<kPinCount>(Pins::Bind<&Broken::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE}),
                             Pins::Bind<&Broken::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}),
                             Pins::Bind<&Broken::level_>(kLevel, {"Level", DIR_IN, DT_FLOAT}),
                             Pins::Bind<&Broken::mode_>(kMode, {"Mode", DIR_IN, DT_ENUM}));
#elif VK_BROKEN_CASE == 1  // two rows swapped
  static constexpr auto kPins =
      Pins::Table<kPinCount>(Pins::Bind<&Broken::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE}),
                             Pins::Bind<&Broken::level_>(kLevel, {"Level", DIR_IN, DT_FLOAT}),
                             Pins::Bind<&Broken::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}),
                             Pins::Bind<&Broken::mode_>(kMode, {"Mode", DIR_IN, DT_ENUM}));
#elif VK_BROKEN_CASE == 2  // a row missing
  static constexpr auto kPins =
      Pins::Table<kPinCount>(Pins::Bind<&Broken::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE}),
                             Pins::Bind<&Broken::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}),
                             Pins::Bind<&Broken::mode_>(kMode, {"Mode", DIR_IN, DT_ENUM}));
#elif VK_BROKEN_CASE == 3  // a member whose type is not the data type's
  static constexpr auto kPins =
      Pins::Table<kPinCount>(Pins::Bind<&Broken::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE}),
                             Pins::Bind<&Broken::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}),
                             Pins::Bind<&Broken::level_>(kLevel, {"Level", DIR_IN, DT_INT}),
                             Pins::Bind<&Broken::mode_>(kMode, {"Mode", DIR_IN, DT_ENUM}));
#endif
};

}  // namespace vk
