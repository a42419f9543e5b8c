/*
 * Reads matrix text into a connection table and regroups that table for the vector mixing kernels.
 * ParseRouting lets through only indices below kChannels and finite gains, and BuildPlan relies on
 * this when it uses them unchecked as array indices and shift counts. BuildPlan must run again
 * after the routing changes, since the plan holds copies.
 */
#include "matrix/routing.h"

#include <algorithm>
#include <cmath>

#include "matrix/lenient_number.h"
#include "matrix/matrix_text.h"

namespace vk::matrix {

template <int32_t kChannels>
ParseOutcome ParseRouting(const JoinedText& text, Routing<kChannels>& routing) {
  if (text.empty()) return ParseOutcome::kEmpty;
  const std::optional<Record> header = FindRecord(text, 0);
  int32_t sources = 0, targets = 0, budget = 0;
  if (header) {
    sources = ReadInteger(text, header->open + 1, header->first);
    targets = ReadInteger(text, header->first + 1, header->second);
    budget = ReadInteger(text, header->second + 1, header->close);
  }
  if (!header || budget <= 0 || sources <= 0 || targets <= 0) {
    // Zeroing the counts is enough to empty the routing; old table entries stay but lie beyond
    // count.
    routing.count = 0;
    routing.sources = 0;
    routing.targets = 0;
    return ParseOutcome::kRejected;
  }
  routing.sources = std::min(sources, kChannels);
  routing.targets = std::min(targets, kChannels);

  auto in_range = [](int32_t index) { return index >= 0 && index < kChannels; };
  int32_t stored = 0;
  size_t from = header->close + 1;
  // With N = 3 and one bad item among the first three, budget falls to 2 and reading stops after
  // two stored items, so the text's fourth item is not taken.
  while (stored < budget && stored < Routing<kChannels>::kCapacity) {
    const std::optional<Record> item = FindRecord(text, from);
    if (!item) break;
    from = item->close + 1;
    const int32_t s = ReadInteger(text, item->open + 1, item->first);
    const int32_t t = ReadInteger(text, item->first + 1, item->second);
    const float value = ReadFloat(text, item->second + 1, item->close);
    const float gain = static_cast<float>(static_cast<double>(value) * 0.01);
    // The limit is kChannels, not the header's S and T.
    if (!in_range(s) || !in_range(t) || !std::isfinite(gain)) {
      --budget;  // a dropped item still uses up one of the N the header announced
      continue;
    }
    routing.source[stored] = s;
    routing.target[stored] = t;
    routing.gain[stored] = gain;
    ++stored;
  }
  routing.count = stored;
  return ParseOutcome::kAccepted;
}

// A counting sort by target. Targets 1, 0, 1 give first = 0, 1, 3, and the connections land in
// slots 1, 0, 2.
template <int32_t kChannels>
void BuildPlan(const Routing<kChannels>& routing, MixPlan<kChannels>& plan) {
  std::array<int32_t, kChannels> per_target{};
  for (int32_t c = 0; c < routing.count; ++c) ++per_target[routing.target[c]];
  plan.first[0] = 0;
  for (int32_t t = 0; t < kChannels; ++t) plan.first[t + 1] = plan.first[t] + per_target[t];
  std::array<int32_t, kChannels> next{};
  std::copy(plan.first.begin(), plan.first.end() - 1, next.begin());
  plan.used_sources = 0;
  plan.shares_sources = false;
  for (int32_t c = 0; c < routing.count; ++c) {
    // Taking slots in table order keeps each target's additions in the reference's order, which
    // matters for float rounding.
    const int32_t k = next[routing.target[c]]++;
    plan.source[k] = routing.source[c];
    plan.gain[k] = routing.gain[c];
    const uint32_t bit = 1u << routing.source[c];
    // The bit must be tested before it is set below, or every connection would count as shared.
    plan.shares_sources = plan.shares_sources || (plan.used_sources & bit) != 0;
    plan.used_sources |= bit;
  }
  int32_t used = 0;
  for (uint32_t bits = plan.used_sources; bits != 0; bits &= bits - 1) ++used;
  // With 4 sources in use, staging starts at 32 connections.
  plan.stage_sources = routing.count >= 8 * used && used > 0;

  std::array<std::array<float, kChannels>, kChannels> gains{};  // [target][source]
  // Kept apart from the gains because a connection's summed gain may be 0 while its source is
  // still read.
  std::array<std::array<bool, kChannels>, kChannels> present{};
  for (int32_t c = 0; c < routing.count; ++c) {
    gains[routing.target[c]][routing.source[c]] += routing.gain[c];
    present[routing.target[c]][routing.source[c]] = true;
  }
  plan.use_quads = routing.count > 0;
  int32_t k = 0;
  for (int32_t q = 0; q < MixPlan<kChannels>::kQuads; ++q) {
    plan.quad_first[q] = k;
    int32_t connections = 0;
    for (int32_t t = 4 * q; t < 4 * q + 4; ++t) connections += per_target[t];
    for (int32_t s = 0; s < kChannels; ++s) {
      if (!present[4 * q][s] && !present[4 * q + 1][s] && !present[4 * q + 2][s] && !present[4 * q + 3][s])
        continue;
      plan.quad_source[k] = s;
      for (int32_t j = 0; j < 4; ++j) plan.quad_gain[4 * k + j] = gains[4 * q + j][s];
      ++k;
    }
    // Repeated connections count here, but each source counts once. A quad with 3 sources and 5
    // connections fails (5 < 6) and turns quads off for the whole plan; an empty quad passes.
    plan.use_quads = plan.use_quads && connections >= 2 * (k - plan.quad_first[q]);
  }
  // The closing entry ends the last quad's range.
  plan.quad_first[MixPlan<kChannels>::kQuads] = k;
}

// These match the extern templates in the header; another channel count needs a line in both
// places.
template ParseOutcome ParseRouting<8>(const JoinedText&, Routing<8>&);
template ParseOutcome ParseRouting<16>(const JoinedText&, Routing<16>&);
template void BuildPlan<8>(const Routing<8>&, MixPlan<8>&);
template void BuildPlan<16>(const Routing<16>&, MixPlan<16>&);

}  // namespace vk::matrix
