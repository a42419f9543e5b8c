// TQ_Matrix8X8: 8 sources to 8 targets, routed by the first two "Matrix Array In" texts.
#include "matrix/matrix_mixer.h"
#include "matrix/tq_identifier.h"

namespace vk::matrix {

struct Size8 {
  static constexpr int32_t kChannels = 8;
  static constexpr int32_t kTextPins = 2;
  static constexpr const char* kName = "TQ_Matrix8X8";
  static constexpr auto kId = TqIdentifier("TQ_Matrix8X8", "1.1");
  static constexpr const char* kAbout =
      "TQ_Matrix8X8 module v1.1\n"
      "Mixes 8 sources into 8 targets by the gain matrix (in percent) on the Matrix Array In pins.";
};

using Matrix8X8 = MatrixMixer<Size8>;

}  // namespace vk::matrix

VK_EXPORT_MODULE_WITH_GUI(vk::matrix::Matrix8X8, vk::matrix::MixerGui)
