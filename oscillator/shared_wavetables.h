// The one table set of the process: loaded from the cache file or generated at the first open of any
// instance, under a once-guard, and never written again while instances play.
#pragma once

#include "framework/platform.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

struct CacheRequest {
  platform::NativePath file;  // the cache file of this library; empty: none is known
  bool write = false;         // "Cache wavetable to disk" = "Yes": write the file when none holds the set
};

// The process's table set. The first call reads request.file (when whole and sound) or generates the set;
// a generation meant for the file is announced first. While no file holds the set, calls that may write
// one try to. Null only when memory for the generation runs out (a later call tries again).
const WavetableSet* AcquireWavetables(const CacheRequest& request) noexcept;

// The notice shown before a generation that will be cached.
inline constexpr const char* kNoticeCaption = "Please wait...";
inline constexpr const char* kNoticeText =
    "TESSEL will now create some wavetables.\nThis may take a few minutes on a slow machine\n"
    "Once the wavetable is made,\nyou will never see this message again.";

}  // namespace vk::osc
