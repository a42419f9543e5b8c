#include "oscillator/cache_file.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/math/sin_cos.h"
#include "oscillator/cache_check.h"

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

}  // namespace

CacheRead ReadCacheFile(const platform::NativePath& path, WavetableSet& set) {
  const platform::OpenedFile opened = platform::OpenRegularFile(path);
  if (opened.kind == platform::FileKind::kOther) return CacheRead::kNotRegular;
  const File file(opened.file);
  if (file == nullptr) return CacheRead::kMissing;
  if (opened.size != kCacheFileBytes) return CacheRead::kInvalid;
  std::vector<float> sine(static_cast<size_t>(kCycleLength));
  std::vector<int32_t> increments(static_cast<size_t>(kPitchSteps));  // rebuilt after every load
  for (int32_t b = 0; b < kCacheBlockCount; ++b) {
    const auto block = static_cast<CacheBlock>(b);
    const auto elements = static_cast<size_t>(kCacheBlockElements[static_cast<size_t>(b)]);
    auto data = BlockData(set, block);
    void* target = data.floats != nullptr       ? static_cast<void*>(data.floats)
                   : data.ints != nullptr       ? static_cast<void*>(data.ints)
                   : block == CacheBlock::kSine ? static_cast<void*>(sine.data())
                                                : static_cast<void*>(increments.data());
    if (std::fread(target, 4, elements, file.get()) != elements) return CacheRead::kInvalid;
  }
  if (std::fgetc(file.get()) != EOF) return CacheRead::kInvalid;  // grew while it was read
  if (CacheDigest(set, sine.data()) == kGeneratedCacheDigest) return CacheRead::kLoaded;
  // Not this generator's bytes: an older build's, another generator's, or damage. The tables made afresh
  // tell which (a file that differs by rounding only keeps its own tables, so its renders stay as they were).
  const auto fresh = std::make_unique<WavetableSet>();
  GenerateWavetables(*fresh);
  return DiffersByRoundingOnly(set, sine.data(), *fresh) ? CacheRead::kLoaded : CacheRead::kInvalid;
}

bool WriteCacheFile(const platform::NativePath& path, const WavetableSet& set) {
  // Only a file of ours is replaced: never a folder, a FIFO, a device or a socket of that name.
  if (path.empty() || platform::KindOf(path) == platform::FileKind::kOther) return false;
  platform::NativePath temporary = path;
  platform::AppendAscii(temporary, ".");  // pieces one at a time: GCC 12 warns on "." + string
  platform::AppendAscii(temporary, std::to_string(platform::ProcessId()));
  platform::AppendAscii(temporary, ".tmp");
  std::vector<float> sine(static_cast<size_t>(kCycleLength));
  for (int32_t i = 0; i < kCycleLength; ++i)
    sine[static_cast<size_t>(i)] =
        static_cast<float>(0.5 * dsp::Sin(2.0 * std::numbers::pi * i / kCycleLength));
  const std::vector<int32_t> zeros(static_cast<size_t>(kPitchSteps), 0);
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
