// The auto-sleeper's level watch: counts consecutive samples below a threshold and reports the moments
// the signal turns quiet (the count reaches the hold) and loud again (one sample at the threshold).
#pragma once

#include <cmath>
#include <cstdint>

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

 private:
  float threshold_ = 0.0f;
  uint32_t hold_ = 1;
  uint32_t count_ = 0;
  bool quiet_ = false;
};

}  // namespace vk::idle
