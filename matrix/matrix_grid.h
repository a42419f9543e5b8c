// The entry panel's matrix: T rows (targets) of S columns (sources) of floats, cell (t, s) being the value
// from source s to target t, with the minimum and maximum that edits are clamped to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vk::matrix::panel {

class MatrixGrid {
 public:
  // A zeroed grid; sources and targets are at least 1 (the panel makes none otherwise).
  MatrixGrid(int32_t sources, int32_t targets, float min, float max)
      : sources_(sources),
        targets_(targets),
        cells_(static_cast<size_t>(sources) * targets, 0.0f),
        min_(min),
        max_(max) {}

  int32_t Sources() const { return sources_; }
  int32_t Targets() const { return targets_; }
  std::span<const float> Cells() const { return cells_; }
  bool Holds(int32_t source, int32_t target) const {
    return source >= 0 && source < sources_ && target >= 0 && target < targets_;
  }

  void SetRange(float min, float max) { min_ = min, max_ = max; }
  void Clear() { SetAll(0.0f); }
  void SetAll(float value) {
    for (float& cell : cells_) cell = value;
  }
  // Cells past the grid are left alone.
  void Set(size_t cell, float value) {
    if (cell < cells_.size()) cells_[cell] = value;
  }
  // Adds `delta`, then holds the cell at the maximum and then at the minimum (the minimum wins when
  // the two cross).
  void AddClamped(size_t cell, float delta) {
    if (cell >= cells_.size()) return;
    float& v = cells_[cell];
    v += delta;
    if (v > max_) v = max_;
    if (v < min_) v = min_;
  }

 private:
  int32_t sources_, targets_;
  std::vector<float> cells_;
  float min_, max_;
};

}  // namespace vk::matrix::panel
