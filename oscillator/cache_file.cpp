/*
 * Saves the generated tables as one headerless run of 4-byte elements and loads them back. Reader
 * and writer walk the same blocks in the same order, and BlockData tells both where a block lives
 * in the set; blocks without memory there pass through temporary vectors. ReadCacheFile fills the
 * caller's set as it goes, so its result must be checked before the tables are used.
 */
#include "oscillator/cache_file.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace vk::osc {
namespace {

// fread and fwrite move the elements as raw memory, with no byte swapping.
static_assert(std::endian::native == std::endian::little, "the cache file holds little-endian elements");

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Each block's memory in the set, in file order; the sine and phase increment blocks have none.
template <class Set>
auto BlockData(Set& set, CacheBlock block) {
  using Float = std::conditional_t<std::is_const_v<Set>, const float, float>;
  using Int = std::conditional_t<std::is_const_v<Set>, const int32_t, int32_t>;
  // At most one pointer is set, and which one gives the element type; both null means the set has
  // no place for the block. A const set yields const pointers, so one switch serves reader and
  // writer.
  struct Data {
    Float* floats;
    Int* ints;
  };
  switch (block) {
    case CacheBlock::kSaw:
      return Data{set.saw.data(), nullptr};
    case CacheBlock::kVintage:
      return Data{set.vintage.data(), nullptr};
    case CacheBlock::kTriangle:
      return Data{set.triangle.data(), nullptr};
    case CacheBlock::kParabola:
      return Data{set.parabola.data(), nullptr};
    case CacheBlock::kPitchHz:
      return Data{set.pitch_hz.data(), nullptr};
    case CacheBlock::kOctaveOffset:
      return Data{nullptr, set.octave_table_offset.data()};
    default:
      return Data{nullptr, nullptr};
  }
}

bool Finite(const float* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace

CacheRead ReadCacheFile(const platform::NativePath& path, WavetableSet& set) {
  const File file(platform::OpenFile(path, "rb"));
  if (file == nullptr) return CacheRead::kMissing;
  std::vector<float> scratch(static_cast<size_t>(kPitchSteps));  // the blocks kept nowhere
  // Bad contents only clear this flag and reading goes on, while a wrong length returns at once;
  // both end as kInvalid.
  bool sound = true;
  for (int32_t b = 0; b < kCacheBlockCount; ++b) {
    const auto block = static_cast<CacheBlock>(b);
    const auto elements = static_cast<size_t>(kCacheBlockElements[static_cast<size_t>(b)]);
    auto data = BlockData(set, block);
    void* target = data.floats != nullptr ? static_cast<void*>(data.floats)
                   : data.ints != nullptr ? static_cast<void*>(data.ints)
                                          : static_cast<void*>(scratch.data());
    if (std::fread(target, 4, elements, file.get()) != elements) return CacheRead::kInvalid;
    // BlockData gives no pointer for the sine, so the test below passes over it; it has to be
    // checked here, before another block is read into the same scratch.
    if (block == CacheBlock::kSine && !Finite(scratch.data(), kCycleLength)) sound = false;
    if (data.floats != nullptr && !Finite(data.floats, static_cast<int32_t>(elements))) sound = false;
  }
  if (std::fgetc(file.get()) != EOF) return CacheRead::kInvalid;  // longer than the layout
  // The pitch limit makes 32440 the highest index looked up (32768 * 0.99 = 32440.32), so later
  // entries are not checked.
  for (int32_t n = 0; n <= kMaxPitchIndex; ++n) {
    const int32_t offset = set.octave_table_offset[static_cast<size_t>(n)];
    if (offset < 0 || offset > kLastTableOffset) sound = false;
  }
  return sound ? CacheRead::kLoaded : CacheRead::kInvalid;
}

bool WriteCacheFile(const platform::NativePath& path, const WavetableSet& set) {
  if (path.empty()) return false;
  platform::NativePath temporary = path;
  // Process 1234 writes "TESSEL.dat.1234.tmp", so two processes saving at once on one machine use
  // different temporary files.
  platform::AppendAscii(temporary, ".");  // pieces one at a time: GCC 12 warns on "." + string
  platform::AppendAscii(temporary, std::to_string(platform::ProcessId()));
  platform::AppendAscii(temporary, ".tmp");
  std::vector<float> sine(static_cast<size_t>(kCycleLength));
  for (int32_t i = 0; i < kCycleLength; ++i)
    sine[static_cast<size_t>(i)] =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * i / kCycleLength));
  const std::vector<int32_t> zeros(static_cast<size_t>(kPitchSteps), 0);
  // A plain pointer, because FileCloser would discard the fclose result that helps decide success
  // below.
  std::FILE* file = platform::OpenFile(temporary, "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (int32_t b = 0; b < kCacheBlockCount && written; ++b) {
    const auto block = static_cast<CacheBlock>(b);
    const auto elements = static_cast<size_t>(kCacheBlockElements[static_cast<size_t>(b)]);
    const auto data = BlockData(set, block);
    const void* source = data.floats != nullptr       ? static_cast<const void*>(data.floats)
                         : data.ints != nullptr       ? static_cast<const void*>(data.ints)
                         : block == CacheBlock::kSine ? static_cast<const void*>(sine.data())
                                                      : static_cast<const void*>(zeros.data());
    written = std::fwrite(source, 4, elements, file) == elements;
  }
  // fclose stands first in the condition so that the file is closed even after a failed write, and
  // before it is renamed or removed.
  written = std::fclose(file) == 0 && written;  // closing flushes: a full disk shows here
  if (written && platform::RenameReplacing(temporary, path)) return true;
  platform::RemoveFile(temporary);
  return false;
}

platform::NativePath CachePathFor(std::u16string_view library_path) {
  if (library_path.empty()) return {};
  // The separator stays in the path so the name can follow directly: "/a/b.so" gives
  // "/a/TESSEL.dat".
  const size_t separator = library_path.find_last_of(u"\\/");
  platform::NativePath path = separator == std::u16string_view::npos
                                  ? platform::NativePath{}
                                  : platform::FromUtf16(library_path.substr(0, separator + 1));
  platform::AppendAscii(path, "TESSEL.dat");
  return path;
}

}  // namespace vk::osc
