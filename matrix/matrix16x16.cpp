// TQ_Matrix16X16: 16 sources to 16 targets, routed by up to five "Matrix Array In" texts.
#include "matrix/matrix_mixer.h"
#include "matrix/tq_identifier.h"

namespace vk::matrix {

struct Size16 {
  static constexpr int32_t kChannels = 16;
  static constexpr int32_t kTextPins = 5;
  static constexpr const char* kName = "TQ_Matrix16X16";
  static constexpr auto kId = TqIdentifier("TQ_Matrix16X16", "1.1");
  static constexpr const char* kAbout =
      "TQ_Matrix16X16 module v1.1\n"
      "Mixes 16 sources into 16 targets by the gain matrix (in percent) on the Matrix Array In pins.";
};

using Matrix16X16 = MatrixMixer<Size16>;

}  // namespace vk::matrix

VK_EXPORT_MODULE_WITH_GUI(vk::matrix::Matrix16X16, vk::matrix::MixerGui)
