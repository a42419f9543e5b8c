// The contract header compiles on its own, first in its translation unit; on 32-bit builds its layout
// checks run here too.
#include "framework/contract.h"

static_assert(sizeof(vk::PinProperties) >= 32);
