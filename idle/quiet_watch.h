// The auto-sleeper's level watch: counts consecutive samples below a threshold and reports the moments
// the signal turns quiet (the count reaches the hold) and loud again (one sample at the threshold).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/math/lanes.h"

namespace vk::idle {

class QuietWatch {
 public:
  enum class Change { kNone, kQuiet, kLoud };

  void Reset() {
    count_ = 0;
    quiet_ = false;
  }

  // threshold: a level (1.0 = 10 V) that counts as sound when reached. The comparison with a float level
  // is exact: the threshold is rounded up to the nearest float, and a level reaches a double exactly
  // when it reaches that float. A NaN threshold is never reached.
  void SetThreshold(double threshold) {
    auto rounded = static_cast<float>(threshold);
    if (static_cast<double>(rounded) < threshold) rounded = std::nextafter(rounded, INFINITY);
    threshold_ = rounded;
  }
  // hold: quiet samples that make the signal quiet, at least 1.
  void SetHold(uint32_t hold) { hold_ = hold > 0 ? hold : 1; }
  // Forgets that the signal was judged quiet, keeping the count: the next quiet sample reports the change
  // again if the count has reached the hold.
  void Rearm() { quiet_ = false; }

  bool Quiet() const { return quiet_; }
  uint32_t Count() const { return count_; }
  float Threshold() const { return threshold_; }

  // One sample's level. A level below the threshold, NaN included, is quiet.
  Change Step(float level) {
    if (level >= threshold_) {
      count_ = 0;
      if (!quiet_) return Change::kNone;
      quiet_ = false;
      return Change::kLoud;
    }
    if (count_ < UINT32_MAX) ++count_;  // holds at the top instead of wrapping round to 0
    if (quiet_ || count_ < hold_) return Change::kNone;
    quiet_ = true;
    return Change::kQuiet;
  }

  // Steps through level(0) .. level(frames - 1) up to the first change; answers how many samples it took
  // (the changing one included) and sets `change`.
  template <class Level>
  int32_t Scan(const Level& level, int32_t frames, Change& change) {
    const float threshold = threshold_;
    const uint32_t hold = hold_;
    uint64_t count = count_;
    int32_t i = 0;
    change = Change::kNone;
    if (quiet_) {
      while (i < frames && !(level(i) >= threshold)) ++i;
      count += static_cast<uint64_t>(i);
      if (i < frames) {
        count = 0;
        quiet_ = false;
        change = Change::kLoud;
        ++i;
      }
    } else {
      while (i < frames) {
        const bool loud = level(i) >= threshold;
        ++i;
        if (loud) {
          count = 0;
        } else if (++count >= hold) {
          quiet_ = true;
          change = Change::kQuiet;
          break;
        }
      }
    }
    count_ = count < UINT32_MAX ? static_cast<uint32_t>(count) : UINT32_MAX;
    return i;
  }

  // Scan for the level |left[i]| (kChannels 1) or |left[i]| + |right[i]| (2, summed in single
  // precision), with the same answers. Groups of kGroup samples that cannot change the judgement are
  // taken four lanes at a time: while quiet, a group with no sample at the threshold; while loud, one
  // whose last sample is loud (or whose quiet samples are known) and whose quiet run cannot reach the
  // hold, or one whose samples are all loud. Any other group is stepped sample by sample.
  template <int32_t kChannels>
  int32_t ScanSamples(const float* left, const float* right, int32_t frames, Change& change) {
    const auto level = [left, right](int32_t i) {
      return kChannels == 1 ? std::fabs(left[i]) : std::fabs(left[i]) + std::fabs(right[i]);
    };
    change = Change::kNone;
    for (int32_t i = 0;;) {
      i += Skip<kChannels>(left + i, right + i, frames - i);
      if (i >= frames) return frames;
      const int32_t n = std::min(frames - i, kGroup);
      i += Scan([&level, i](int32_t k) { return level(i + k); }, n, change);
      if (change != Change::kNone || i >= frames) return i;
    }
  }

  static constexpr int32_t kGroup = 16;

 private:
  // The groups from the start of `frames` that leave the judgement as it is, their samples counted;
  // answers how many samples they hold (a multiple of kGroup).
  template <int32_t kChannels>
  int32_t Skip(const float* left, const float* right, int32_t frames) {
    using dsp::F32x4;
    const F32x4 threshold = threshold_;
    const auto level = [left, right](int32_t i) {
      F32x4 level = Abs(F32x4::Load(left + i));
      if constexpr (kChannels == 2) level = level + Abs(F32x4::Load(right + i));
      return level;
    };
    const auto loud = [&level, threshold](int32_t i) { return level(i) >= threshold; };
    uint64_t count = count_;
    int32_t i = 0;
    if (quiet_) {
      // The greatest level of the group, NaN (quiet) left out.
      for (; i + kGroup <= frames; i += kGroup) {
        const F32x4 most =
            MaxOr(level(i + 12), MaxOr(level(i + 8), MaxOr(level(i + 4), MaxOr(level(i), 0.0f))));
        if (Bits(most >= threshold) != 0) break;
      }
      count += static_cast<uint64_t>(i);
    } else {
      for (; i + kGroup <= frames; i += kGroup) {
        if (count + kGroup < hold_) {
          // No quiet run inside the group reaches the hold: only the samples after its last loud one
          // count on.
          if ((Bits(loud(i + 12)) & 8u) != 0) {
            count = 0;
            continue;
          }
          const uint32_t bits =
              Bits(loud(i)) | Bits(loud(i + 4)) << 4 | Bits(loud(i + 8)) << 8 | Bits(loud(i + 12)) << 12;
          count = bits == 0 ? count + kGroup : static_cast<uint64_t>(__builtin_clz(bits) - (32 - kGroup));
        } else if (Bits(loud(i) & loud(i + 4) & loud(i + 8) & loud(i + 12)) == 15u) {
          count = 0;
        } else {
          break;
        }
      }
    }
    count_ = count < UINT32_MAX ? static_cast<uint32_t>(count) : UINT32_MAX;
    return i;
  }

  float threshold_ = 0.0f;
  uint32_t hold_ = 1;
  uint32_t count_ = 0;
  bool quiet_ = false;
};

}  // namespace vk::idle
