// A mixer's routing as read from the matrix value text: the connection tables in the order the items
// came, and the same connections grouped by target for the vector mixing.
#pragma once

#include <array>
#include <cstdint>

#include "matrix/joined_text.h"

namespace vk::matrix {

// Connections of a mixer with `kChannels` sources and targets; every index is below kChannels and
// every gain finite.
template <int32_t kChannels>
struct Routing {
  static constexpr int32_t kCapacity = kChannels * kChannels;
  alignas(16) std::array<int32_t, kCapacity> source{};
  alignas(16) std::array<int32_t, kCapacity> target{};
  alignas(16) std::array<float, kCapacity> gain{};
  int32_t count = 0;
  int32_t sources = 0;  // S of the last accepted header, at most kChannels; 0 after a rejected text
  int32_t targets = 0;  // T likewise
};

enum class ParseOutcome {
  kEmpty,     // no text at all: the routing is untouched
  kRejected,  // a header that is missing, malformed or counts nothing: the routing is emptied
  kAccepted,  // the routing is replaced by the text's items
};

// Reads the header "(S,T,N)" and up to N items "(s,t,v)" (gain v x 0.01). Items with an index beyond
// kChannels - 1 or a value that is not a finite float are dropped and lower the budget N; an item
// without its second "," or closing ")" ends the reading; items past the capacity are ignored.
// Allocates nothing.
template <int32_t kChannels>
ParseOutcome ParseRouting(const JoinedText& text, Routing<kChannels>& routing);

// Connections grouped by target: a MixPlan seen by the kernels through plain pointers (MixPlan::View).
struct PlanView {
  const int32_t* first;  // targets + 1 entries
  const int32_t* source;
  const float* gain;
  int32_t targets;
  uint32_t used_sources;      // bit s set when some connection reads source s
  bool shares_sources;        // some source feeds more than one connection: work in tiles
  bool stage_sources;         // and so many that copying them into the scratch rows pays
  const int32_t* quad_first;  // the connections four targets at a time (see MixPlan)
  const int32_t* quad_source;
  const float* quad_gain;
  bool use_quads;
};

// The connections grouped by target, in table order within each target.
template <int32_t kChannels>
struct MixPlan {
  static constexpr int32_t kCapacity = kChannels * kChannels;
  std::array<int32_t, kChannels + 1> first{};  // target t's connections: [first[t], first[t + 1])
  alignas(16) std::array<int32_t, kCapacity> source{};
  alignas(16) std::array<float, kCapacity> gain{};
  uint32_t used_sources = 0;    // bit s set when some connection reads source s (s < 16)
  bool shares_sources = false;  // some source is read by more than one connection
  bool stage_sources = false;   // the sources are read 8 times or more on average: worth copying

  // The same connections as gain columns of four targets at a time (repeated connections summed), for
  // kernels that load each source once for four targets; in use when every group of four targets has
  // at least two connections for each source it reads.
  static constexpr int32_t kQuads = kChannels / 4;
  std::array<int32_t, kQuads + 1> quad_first{};  // quad q's sources: [quad_first[q], quad_first[q + 1])
  std::array<int32_t, kQuads * kChannels> quad_source{};
  alignas(16) std::array<float, 4 * kQuads * kChannels> quad_gain{};  // per source: targets 4q .. 4q + 3
  bool use_quads = false;

  // This plan as the kernels read it; valid while the plan lives and is not rebuilt.
  PlanView View() const {
    return {.first = first.data(),
            .source = source.data(),
            .gain = gain.data(),
            .targets = kChannels,
            .used_sources = used_sources,
            .shares_sources = shares_sources,
            .stage_sources = stage_sources,
            .quad_first = quad_first.data(),
            .quad_source = quad_source.data(),
            .quad_gain = quad_gain.data(),
            .use_quads = use_quads};
  }
};

template <int32_t kChannels>
void BuildPlan(const Routing<kChannels>& routing, MixPlan<kChannels>& plan);

extern template ParseOutcome ParseRouting<8>(const JoinedText&, Routing<8>&);
extern template ParseOutcome ParseRouting<16>(const JoinedText&, Routing<16>&);
extern template void BuildPlan<8>(const Routing<8>&, MixPlan<8>&);
extern template void BuildPlan<16>(const Routing<16>&, MixPlan<16>&);

}  // namespace vk::matrix
