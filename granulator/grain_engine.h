// The granulator's processing: the input recorded into the ring, and one grain at a time read back from
// it at the pitch ratio and shaped by its envelope; when the grain clock is due a new grain replaces the
// one before.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/math/lanes.h"
#include "granulator/envelope_tables.h"
#include "granulator/grain_clock.h"
#include "granulator/pitch_ratio.h"
#include "granulator/record_ring.h"
#include "granulator/uniform_random.h"

namespace vk::gran {

// The input pins' buffers from a process call's first sample (1.0 = 10 V), and the enum inputs.
struct GrainInputs {
  const float* input;
  const float* pitch;      // 1 V per octave, 0.5 (5 V) = no change
  const float* size;       // "Grain Size (ms)": 1 V = 1 ms
  const float* rate;       // "Grain Rate (ms)": 1 V = 1 ms from one grain's start to the next
  const float* pitch_var;  // 1.0 (10 V): up to +-1 added to the ratio
  const float* size_var;   // 1.0: the size varies by up to +-100 %
  const float* rate_var;   // 1.0: the rate varies by up to +-50 %
  const float* phase;      // 1.0: the next grain half an interval (180 degrees) later
  int32_t envelope;        // "Envelope Type": 0 None ... 6 Trapezoid
  int32_t gliss;           // "Gliss Allowance": 1, 2, 4 ... 128
};

// "Grain Pitch": Fixed keeps the ratio a grain starts with; Variable follows "Pitch" during the grain and
// starts the grain "Gliss Allowance" times further back to leave room for a rising pitch.
enum class GrainPitch { kFixed, kVariable };

// The one grain that sounds. Its read position is fixed-point with 32 fraction bits, so moving it and
// taking it modulo the ring are exact: it reads the same samples however a block is split.
struct Grain {
  const float* envelope = nullptr;  // the shape's table; null plays unshaped (None)
  const float* pairs = nullptr;     // the same as EnvelopeTables::Pairs
  uint64_t position = 0;            // the integer part is taken modulo the ring size at every read
  uint64_t advance = 1ull << 32;    // per sample: jitter + ratio
  double ratio = 1.0;               // the pitch ratio at the start
  float jitter = 0.0f;              // the "Pitch Var" draw, added to the ratio
  float envelope_step = 0.0f;       // table points per clock unit
  int32_t remaining = 0;            // samples still to sound
};

// A ratio as a fixed-point advance (two's complement for a negative one); |ratio| < 2^31.
inline uint64_t FixedAdvance(double ratio) {
  double whole = static_cast<int32_t>(ratio);
  if (whole > ratio) whole -= 1.0;
  const auto fraction = static_cast<uint32_t>(static_cast<int32_t>((ratio - whole) * 2147483648.0)) << 1;
  return (static_cast<uint64_t>(static_cast<int64_t>(whole)) << 32) | fraction;
}

// FixedAdvance of the ratios in two lanes, the same bits lane by lane (the same truncating conversions),
// as two 64-bit lanes.
inline __m128i FixedAdvance2(__m128d ratio) {
  const __m128i truncated = _mm_cvttpd_epi32(ratio);
  const __m128d below = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), ratio);  // a negative fraction
  const __m128d whole = _mm_sub_pd(_mm_cvtepi32_pd(truncated), _mm_and_pd(below, _mm_set1_pd(1.0)));
  const __m128i whole_int =
      _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m128i fraction = _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(ratio, whole), _mm_set1_pd(2147483648.0)));
  return _mm_unpacklo_epi32(_mm_slli_epi32(fraction, 1), whole_int);
}

// FixedAdvance2 of ratios from 0 to 2^31 (no fraction below 0 to take a whole from).
inline __m128i PositiveFixedAdvance2(__m128d ratio) {
  const __m128i whole = _mm_cvttpd_epi32(ratio);
  const __m128i fraction =
      _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(ratio, _mm_cvtepi32_pd(whole)), _mm_set1_pd(2147483648.0)));
  return _mm_unpacklo_epi32(_mm_slli_epi32(fraction, 1), whole);
}

class GrainEngine {
 public:
  static constexpr int32_t kChunk = 1024;  // samples recorded ahead of the grain at a time

  // Sets up for `sample_rate`, sizes the ring and starts with no grain; `tables` may be null (then
  // shaped grains do not sound). [open]
  void Open(float sample_rate, float max_buffer_ms, const EnvelopeTables* tables, uint32_t seed);
  // Resizes (when the size changes) and clears the ring; a sounding grain goes on in the new one.
  // [open or a parameter change; never in a process routine]
  void AllocateBuffer(float max_buffer_ms) { ring_.Allocate(max_buffer_ms, sample_rate_); }

  // Renders `frames` samples of "Output" and "Latency (ms)". While "Grain Rate (ms)" (rate_streams) or,
  // in Variable mode, "Pitch" (pitch_streams) does not stream, it is read at the first sample: a static
  // input changes only at an event, and the host starts a new call there.
  template <GrainPitch kMode>
  void Render(const GrainInputs& in, float* latency, float* out, int32_t frames, bool rate_streams,
              bool pitch_streams);

  float LatencyMs() const { return latency_ms_; }
  const RecordRing& Ring() const { return ring_; }

 private:
  template <GrainPitch kMode>
  void StartGrain(const GrainInputs& in, int32_t t);
  template <GrainPitch kMode>
  void PerSample(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t to);
  int32_t RecordAhead(const GrainInputs& in, int32_t from, int32_t n);
  void UnrecordFrom(int32_t w0, int32_t t, int32_t n);
  template <GrainPitch kMode>
  void Chunk(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t n);
  template <GrainPitch kMode>
  void StreamChunk(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t n,
                   bool rate_streams, bool pitch_streams);
  void Advances(const float* pitch, int32_t run, int64_t& least, int64_t& most);
  template <bool kShaped>
  void PlayRun(float* out, int32_t run);
  template <bool kShaped, bool kHeld, class Clock, class Read>
  void PlayAt(float* out, int32_t run, Clock clock, Read read) const;
  template <class Clock>
  void PlayGrain(float* out, int32_t run, Clock clock, bool listed);
  void PlaceRun(int32_t run);
  template <bool kShaped, class Read>
  void Shape(float* out, int32_t run, Read read) const;
  bool ReadsStayBehind(int32_t latest, int32_t samples, int32_t ahead, int64_t least, int64_t most) const;

  RecordRing ring_;
  GrainClock clock_;
  PitchRatio pitch_;
  UniformRandom random_;
  Grain grain_;
  const EnvelopeTables* tables_ = nullptr;
  float sample_rate_ = 44100.0f;
  float rate_per_sample_ = 441.0f;  // samples per unit of "Grain Size (ms)" (1.0 = 10 ms)
  float half_rate_ = 22050.0f;      // clock units per unit of "Phase Shift"
  float inv_sample_rate_ = 1.0f / 44100.0f;
  float max_length_ = 441000.0f;          // grain lengths are held within +-10 s
  float latency_ms_ = 0.0f;               // "Latency (ms)": 1.0 = 10 ms
  double ratio_ = 1.0;                    // Variable mode: the ratio of the current "Pitch" sample
  std::array<float, kChunk> old_{};       // what the chunk being rendered recorded over
  std::array<int32_t, kChunk> points_{};  // envelope places of the run being played
  std::array<float, kChunk> fractions_{};
  std::array<float, kChunk + 4> clocks_{};        // the clock at each sample of the run being played
  std::array<uint64_t, kChunk + 4> positions_{};  // the read position at each, when its advance varies
};

}  // namespace vk::gran
