// libFuzzer target: arbitrary bytes as the mixers' text pins (split at NUL bytes, as pins are
// NUL-terminated), read by both sizes, mixed by every kernel, and the routing written back as text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "framework/cpu_features.h"
#include "matrix/lenient_number.h"
#include "matrix/matrix_text.h"
#include "matrix/mix_kernels.h"
#include "matrix/routing.h"

namespace {

using namespace vk::matrix;

// Aborting makes libFuzzer report the input as a crash and keep it, and unlike assert it still
// acts when NDEBUG is defined.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "matrix text fuzz: %s\n", what);
  std::abort();
}

// Runs before CheckMixing and the write-back, which index arrays by these sources and targets
// without testing them again.
template <int32_t kChannels>
void CheckRouting(const Routing<kChannels>& routing, ParseOutcome outcome) {
  Check(routing.count >= 0 && routing.count <= Routing<kChannels>::kCapacity, "connection count");
  Check(routing.sources >= 0 && routing.sources <= kChannels && routing.targets >= 0 &&
            routing.targets <= kChannels,
        "sizes");
  if (outcome == ParseOutcome::kRejected) Check(routing.count == 0 && routing.sources == 0, "rejected text");
  for (int32_t c = 0; c < routing.count; ++c) {
    Check(routing.source[c] >= 0 && routing.source[c] < kChannels, "source index");
    Check(routing.target[c] >= 0 && routing.target[c] < kChannels, "target index");
    Check(std::isfinite(routing.gain[c]), "finite gain");
  }
}

// Every kernel against the reference over a run that crosses a tile, with sources within +-1.
template <int32_t kChannels>
void CheckMixing(const Routing<kChannels>& routing) {
  constexpr int32_t kRun = 300;
  // Block 0 holds the sources in its first kChannels rows, read by all three kernels; the later
  // rows of block k take kernel k's outputs. Static, as 16 channels need 3 x 32 x 301 floats,
  // about 115 KB.
  static float storage[3][kChannels * 2][kRun + 1];
  MixPlan<kChannels> plan;
  BuildPlan(routing, plan);
  Check(plan.first[kChannels] == routing.count, "plan holds every connection");
  const float* in[kChannels];
  float* out[3][kChannels];
  for (int32_t s = 0; s < kChannels; ++s) {
    // The phase differs per source, so a kernel that reads the wrong source gives a different sum.
    for (int32_t i = 0; i < kRun; ++i) storage[0][s][i] = std::sin(0.1f * static_cast<float>(i + 17 * s));
    in[s] = storage[0][s];
  }
  // The SSE and AVX2 outputs start one float into their rows, so a kernel that relies on aligned
  // targets shows up. The last sample then lands on index 300, which the extra float per row makes
  // room for.
  for (int k = 0; k < 3; ++k)
    for (int32_t t = 0; t < kChannels; ++t) out[k][t] = storage[k][kChannels + t] + (k == 0 ? 0 : 1);
  MixReference(routing, MixBuffers{in, out[0]}, kRun);
  static MixScratch scratch;
  MixSse(plan.View(), MixBuffers{in, out[1]}, kRun, scratch);
  if (vk::cpu::HasAvx2Fma()) MixAvx2(plan.View(), MixBuffers{in, out[2]}, kRun, scratch);
  double scale[kChannels] = {};  // sum of |gain|: a bound on |target| and on its rounding
  // Magnitudes are added because gains can cancel: 0.5 and -0.5 into one target may sum to nearly
  // 0, yet scale is 1 and the tolerance 2e-5.
  for (int32_t c = 0; c < routing.count; ++c) scale[routing.target[c]] += std::fabs(routing.gain[c]);
  for (int32_t t = 0; t < kChannels; ++t) {
    for (int32_t i = 0; i < kRun; ++i) {
      const double reference = out[0][t][i];
      if (!std::isfinite(reference)) continue;  // the exact sum beyond the float range
      // A NaN from the kernel fails here too, since comparing it gives false.
      Check(std::fabs(out[1][t][i] - reference) <= 1e-5 * (1.0 + scale[t]), "SSE agrees");
      if (vk::cpu::HasAvx2Fma())
        Check(std::fabs(out[2][t][i] - reference) <= 1e-5 * (1.0 + scale[t]), "AVX2 agrees");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pins;
  // At most five pins are taken and bytes after the fifth NUL are left out. Empty input gives one
  // empty pin, and "a" followed by a NUL gives "a" and an empty pin.
  for (size_t from = 0; pins.size() < 5;) {
    const size_t nul = bytes.find('\0', from);
    pins.push_back(bytes.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  JoinedText five, two;
  for (size_t k = 0; k < pins.size(); ++k) {
    five.Add(pins[k]);
    if (k < 2) two.Add(pins[k]);
  }

  // Static, so each still holds the previous input's connections when parsed into; a rejected text
  // that fails to clear them is caught by CheckRouting.
  static Routing<16> routing16;
  static Routing<8> routing8;
  CheckRouting(routing16, ParseRouting(five, routing16));
  CheckRouting(routing8, ParseRouting(two, routing8));
  CheckMixing(routing16);
  CheckMixing(routing8);

  (void)ReadInteger(bytes, 0, bytes.size());
  (void)ReadFloat(bytes, 0, bytes.size());

  // The routing written back as a panel would, and its chunks.
  std::vector<float> cells(256, 0.0f);
  // One row of 16 sources per target, in percent: gain 0.5 from source 3 to target 2 adds 50 to
  // cell 35. Repeated connections add up.
  for (int32_t c = 0; c < routing16.count; ++c)
    cells[static_cast<size_t>(routing16.target[c] * 16 + routing16.source[c])] += routing16.gain[c] * 100.0f;
  // Taking the last argument (0, 1 or 2) from the input's length keeps a run repeatable.
  const std::string text = WriteMatrixText(16, 16, cells, static_cast<int32_t>(size % 3));
  const MatrixChunks chunks = ChunkMatrixText(text);
  Check(chunks.count >= 1 && chunks.count <= kMaxChunks, "chunk count");
  for (int k = 0; k < chunks.count; ++k) {
    Check(chunks.chunk[k].size() <= kChunkLength, "chunk length");
    Check(chunks.chunk[k].front() == '(', "a chunk begins with a record");
  }
  return 0;
}
