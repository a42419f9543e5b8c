// Until the drawing layer lands, no context is understood: panels paint nothing.
#include "framework/draw.h"

namespace vk::draw {

std::unique_ptr<Painter> PainterFor(intptr_t) { return nullptr; }

}  // namespace vk::draw
