// The wavetable cache file "TESSEL.dat": the generated part of the table set in the fixed block layout of
// table_layout.h, read back only when it is whole and sound.
#pragma once

#include "framework/platform.h"
#include "oscillator/wavetable_set.h"

namespace vk::osc {

enum class CacheRead {
  kLoaded,      // the set's generated part now holds the file's tables
  kMissing,     // no file, or one that cannot be opened; the set is untouched
  kNotRegular,  // the name stands for a folder, a FIFO, a device or a socket: never opened; the set is
                // untouched
  kInvalid,     // not exactly kCacheFileBytes long, or its contents are not the tables (cache_check.h);
                // the set's generated part holds garbage
};

// Reading a file this generator wrote costs its digest; any other file costs a generation to compare it
// with.
CacheRead ReadCacheFile(const platform::NativePath& path, WavetableSet& set);

// Writes the file under a temporary name in the same folder and renames it into place, so a crash or a
// full disk never leaves a truncated file under the real name. Only an absent or regular file is replaced.
// Block 5 holds the sine generation leaves in window 8, block 8 zeros (both are rebuilt after every load).
// False when it could not be written.
bool WriteCacheFile(const platform::NativePath& path, const WavetableSet& set);

// The cache file's path from the module library's own full path: everything up to the last separator
// ("\" or "/") and "TESSEL.dat"; a path without one names the current folder. An empty library path
// gives an empty result: there is no file.
platform::NativePath CachePathFor(std::u16string_view library_path);

}  // namespace vk::osc
