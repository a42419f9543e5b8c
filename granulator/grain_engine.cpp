#include "granulator/grain_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "dsp/math/lanes.h"
#include "dsp/signal/sample_rate_guard.h"
#include "dsp/signal/signal_limits.h"

namespace vk::gran {

using dsp::SafeControl;
using dsp::SafeSignal;

void GrainEngine::Open(float sample_rate, float max_buffer_ms, const EnvelopeTables* tables, uint32_t seed) {
  sample_rate_ = dsp::SafeSampleRate(sample_rate);
  rate_per_sample_ = sample_rate_ * 0.01f;
  half_rate_ = sample_rate_ * 0.5f;
  inv_sample_rate_ = 1.0f / sample_rate_;
  max_length_ = sample_rate_ * static_cast<float>(RecordRing::kMaxSeconds);
  tables_ = tables;
  clock_.Init(sample_rate_);
  pitch_.Init();
  random_.Seed(seed);
  grain_ = Grain{};
  latency_ms_ = 0.0f;
  ratio_ = 1.0;
  AllocateBuffer(max_buffer_ms);
}

// Draws the grain's rate, size and pitch jitter (in that order) and places it `back` samples behind the
// recording position: length x ratio, times the gliss allowance in Variable mode.
template <GrainPitch kMode>
void GrainEngine::StartGrain(const GrainInputs& in, int32_t t) {
  const float u1 = random_.NextUnit();
  const float u2 = random_.NextUnit();
  const float u3 = random_.NextUnit();

  const float rate_var = SafeControl(in.rate_var[t]);
  clock_.Restart(SafeControl(in.phase[t]) * half_rate_, (u1 * rate_var * 2.0f - rate_var) * 50.0f + 100.0f,
                 in.rate[t]);

  const float size_var = SafeControl(in.size_var[t]);
  float length = (u2 * size_var * 2.0f - size_var + 1.0f) * in.size[t] * rate_per_sample_;
  if (length != length) length = 0.0f;
  length = std::clamp(length, -max_length_, max_length_);
  // A grain whose clock does not run forward reads its envelope at position 0 throughout.
  const float product = length * clock_.ClockIncrement();
  const float step = 1024.0f / product;
  grain_.envelope_step = product > 0.0f && step <= FLT_MAX ? step : 0.0f;

  const float pitch_var = SafeControl(in.pitch_var[t]);
  grain_.jitter = u3 * pitch_var * 2.0f - pitch_var;
  grain_.ratio = pitch_.Of(in.pitch[t]);
  grain_.envelope = tables_ != nullptr ? tables_->Shape(in.envelope) : nullptr;
  grain_.pairs = tables_ != nullptr ? tables_->Pairs(in.envelope) : nullptr;
  const bool shaped = in.envelope >= kEnvelopeSine && in.envelope <= kEnvelopeTrapezoid;
  grain_.remaining = length >= 1.0f && (tables_ != nullptr || !shaped) ? static_cast<int32_t>(length) : 0;

  const double factor = kMode == GrainPitch::kVariable ? in.gliss : 1;
  const double back = std::trunc(static_cast<double>(length) * grain_.ratio * factor);
  const auto back_in_ring = static_cast<int32_t>(std::fmod(back, static_cast<double>(ring_.Size())));
  const auto start = static_cast<uint32_t>((ring_.WriteIndex() - back_in_ring) & ring_.Mask());
  grain_.position = static_cast<uint64_t>(start) << 32;
  grain_.advance = FixedAdvance(grain_.jitter + (kMode == GrainPitch::kVariable ? ratio_ : grain_.ratio));
  latency_ms_ = static_cast<float>(back) * inv_sample_rate_ * 100.0f;
}

// Every sample in full: record, follow the controls, start a grain when due, play, advance the clock.
// The clock, the grain and the ring's place live in locals here (stores to the output buffers cannot
// reach them), written back around a grain start and at the end.
template <GrainPitch kMode>
void GrainEngine::PerSample(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t to) {
  float* const ring = ring_.Data();
  const int32_t mask = ring_.Mask();
  const int32_t size = ring_.Size();
  int32_t write = ring_.WriteIndex();
  GrainClock clock = clock_;
  Grain grain = grain_;
  float latency_ms = latency_ms_;
  double ratio = ratio_;
  for (int32_t t = from; t < to; ++t) {
    const float x = SafeSignal(in.input[t]);
    ring[write] = x;
    if (write == 0) ring[size] = x;
    write = (write + 1) & mask;
    if constexpr (kMode == GrainPitch::kVariable) ratio = pitch_.Of(in.pitch[t]);
    clock.FollowRate(in.rate[t]);
    if (clock.Due()) {
      ring_.SetWriteIndex(write);
      clock_ = clock;
      ratio_ = ratio;
      StartGrain<kMode>(in, t);
      clock = clock_;
      grain = grain_;
      latency_ms = latency_ms_;
    }
    float y = 0.0f;
    if (grain.remaining > 0) {
      --grain.remaining;
      if constexpr (kMode == GrainPitch::kVariable) grain.advance = FixedAdvance(grain.jitter + ratio);
      y = EnvelopeAt(grain.envelope, clock.SinceOffset() * grain.envelope_step) *
          RecordRing::ReadAt(ring, mask, grain.position);
      grain.position += grain.advance;
    }
    out[t] = y;
    latency[t] = latency_ms;
    clock.Advance();
    clock.Hold();
  }
  ring_.SetWriteIndex(write);
  clock_ = clock;
  grain_ = grain;
  ratio_ = ratio;
}

// Whether every read of the next `samples` samples, with the recording position `latest` at the first,
// stays clear of the `ahead` samples recorded early: more than 0 and at most size - ahead behind it.
// The read position advances by `least` to `most` a sample, so the distance lies between two lines
// from the first sample's: their ends decide.
bool GrainEngine::ReadsStayBehind(int32_t latest, int32_t samples, int32_t ahead, int64_t least,
                                  int64_t most) const {
  const int64_t room = static_cast<int64_t>(ring_.Size() - ahead) << 32;
  const uint64_t mask = (static_cast<uint64_t>(ring_.Mask()) << 32) | 0xffffffffu;
  const auto first = static_cast<int64_t>(((static_cast<uint64_t>(latest) << 32) - grain_.position) & mask);
  const int64_t nearest = first + (samples - 1) * ((int64_t{1} << 32) - most);
  const int64_t farthest = first + (samples - 1) * ((int64_t{1} << 32) - least);
  return first > 0 && first <= room && nearest > 0 && farthest <= room;
}

// The envelope places of the next `run` samples, the clock taken as it will be at each.
void GrainEngine::PlaceRun(int32_t run) {
  const float origin = clock_.Origin();
  const float increment = clock_.ClockIncrement();
  const float offset = clock_.PhaseOffset();
  const float step = grain_.envelope_step;
  const int32_t count = clock_.Count();
  for (int32_t t = 0; t < run; ++t) {
    const float clock = origin + static_cast<float>(count + t) * increment;
    const EnvelopePlace place = PlaceOnEnvelope((clock - offset) * step);
    points_[static_cast<size_t>(t)] = place.point;
    fractions_[static_cast<size_t>(t)] = place.fraction;
  }
}

// The grain's next `run` samples: what `read(t)` reads, times the envelope at the places PlaceRun left.
template <bool kShaped, class Read>
void GrainEngine::Shape(float* out, int32_t run, Read read) const {
  const float* table = grain_.envelope;
#pragma GCC unroll 4
  for (int32_t t = 0; t < run; ++t) {
    const float v = read(t);
    out[t] =
        kShaped
            ? EnvelopeValue(table, points_[static_cast<size_t>(t)], fractions_[static_cast<size_t>(t)]) * v
            : v;
  }
}

// Plays `run` samples of the grain: whole samples in a row when it reads at the recorded rate from a
// whole position, whole samples at another whole step, or interpolated.
template <bool kShaped>
void GrainEngine::PlayRun(float* out, int32_t run) {
  if (kShaped) PlaceRun(run);
  const float* ring = ring_.Data();
  const int32_t mask = ring_.Mask();
  const uint64_t start = grain_.position;
  const uint64_t advance = grain_.advance;
  const auto first = static_cast<int32_t>(start >> 32) & mask;
  if (static_cast<uint32_t>(start) != 0 || static_cast<uint32_t>(advance) != 0) {
    uint64_t position = start;
    Shape<kShaped>(out, run, [&](int32_t) {
      const float v = RecordRing::ReadAt(ring, mask, position);
      position += advance;
      return v;
    });
  } else if (advance == uint64_t{1} << 32 && first + run <= ring_.Size()) {
    const float* p = ring + first;
    Shape<kShaped>(out, run, [p](int32_t t) { return p[t]; });
  } else {
    const auto step = static_cast<int32_t>(advance >> 32);
    Shape<kShaped>(out, run,
                   [ring, mask, first, step](int32_t t) { return ring[(first + t * step) & mask]; });
  }
  grain_.position = start + advance * static_cast<uint64_t>(run);
}

// `n` samples of "Latency (ms)" at `value`, sixteen at a time.
static void FillLatency(float* latency, int32_t n, float value) {
  const __m128 v = _mm_set1_ps(value);
  int32_t t = 0;
  for (; t + 16 <= n; t += 16) {
    _mm_storeu_ps(latency + t, v);
    _mm_storeu_ps(latency + t + 4, v);
    _mm_storeu_ps(latency + t + 8, v);
    _mm_storeu_ps(latency + t + 12, v);
  }
  for (; t < n; ++t) latency[t] = value;
}

// Records the `n` samples of the chunk at `from` into the ring ahead of the grain, keeping what they
// replace in old_; answers the write index the chunk started at.
int32_t GrainEngine::RecordAhead(const GrainInputs& in, int32_t from, int32_t n) {
  float* ring = ring_.Data();
  const int32_t w0 = ring_.WriteIndex();
  std::copy_n(ring + w0, n, old_.begin());
  RecordRing::CopyBounded(in.input + from, ring + w0, n);
  // The next chunk's stretch of the ring was last touched a ring ago: fetch it while this one plays.
  for (int32_t i = w0 + n; i < w0 + 2 * n && i < ring_.Size(); i += 16) __builtin_prefetch(ring + i);
  if (w0 == 0) ring[ring_.Size()] = ring[0];
  return w0;
}

// Puts back what the chunk recorded from its sample `t` on, for the sample-by-sample fall-back.
void GrainEngine::UnrecordFrom(int32_t w0, int32_t t, int32_t n) {
  float* ring = ring_.Data();
  std::copy(old_.begin() + t, old_.begin() + n, ring + w0 + t);
  if (w0 + t == 0) ring[ring_.Size()] = ring[0];
  ring_.SetWriteIndex(w0 + t);
}

// `n` samples with the rate (and in Variable mode the pitch) constant: the chunk is recorded first,
// then played in runs between grain starts. A grain that would read what the chunk recorded early (it
// is ahead of the recording position, or a whole ring behind it) gets what was there before: the rest
// of the chunk is then rendered sample by sample.
template <GrainPitch kMode>
void GrainEngine::Chunk(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t n) {
  const int32_t w0 = RecordAhead(in, from, n);

  for (int32_t t = 0; t < n;) {
    ring_.SetWriteIndex(w0 + t + 1);
    if (clock_.Due()) StartGrain<kMode>(in, from + t);
    const bool playing = grain_.remaining > 0;
    int32_t limit = std::min(n - t, clock_.SamplesToRebase());
    if (playing) limit = std::min(limit, grain_.remaining);
    const int32_t run = clock_.SamplesUntilDue(limit);
    float* o = out + from + t;
    if (!playing) {
      std::fill_n(o, run, 0.0f);
    } else if (const auto advance = static_cast<int64_t>(grain_.advance);
               !ReadsStayBehind(w0 + t, run, n - t, advance, advance)) {
      UnrecordFrom(w0, t, n);
      PerSample<kMode>(in, latency, out, from + t, from + n);
      return;
    } else {
      if (grain_.envelope != nullptr) {
        PlayRun<true>(o, run);
      } else {
        PlayRun<false>(o, run);
      }
      grain_.remaining -= run;
    }
    clock_.Advance(run);
    FillLatency(latency + from + t, run, latency_ms_);
    t += run;
  }
  ring_.SetWriteIndex(w0 + n);
  clock_.Hold();
}

namespace {

using dsp::F32x4;

// For each lane, the two floats p[index] and p[index + 1], as (first, second); dsp::GatherPairs with
// the indices taken as unsigned (no widening of their sign).
void PairsAt(const float* p, __m128i index, F32x4& first, F32x4& second) {
  alignas(16) uint32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
  const auto pair = [p](uint32_t k) {  // an unaligned 8-byte load
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
  };
  const __m128 q01 = _mm_unpacklo_ps(pair(i[0]), pair(i[1]));  // f0 f1 s0 s1
  const __m128 q23 = _mm_unpacklo_ps(pair(i[2]), pair(i[3]));  // f2 f3 s2 s3
  first = _mm_movelh_ps(q01, q23);
  second = _mm_movehl_ps(q23, q01);
}

// The envelope at table positions x, lane by lane EnvelopeAt (PlaceOnEnvelope, then EnvelopeValue),
// from the shape's Pairs; without kHeld, for positions known to lie within 0 and the limit already.
template <bool kHeld>
F32x4 EnvelopeAt4(const float* pairs, F32x4 x) {
  const F32x4 limited = kHeld ? MinOf(MaxOr(x, 0.0f), kEnvelopePositionLimit) : x;
  const dsp::I32x4 k = TruncateToInts(limited);
  F32x4 point, step;
  PairsAt(pairs, _mm_slli_epi32((k & (kEnvelopePoints - 1)).v, 1), point, step);
  return point + (limited - ToFloats(k)) * step;
}

// The clock of a run whose increment does not change: Clock() at each sample. Next() gives the next
// four, One(t) sample t's.
class LinearClock {
 public:
  LinearClock(float origin, float increment, int32_t count)
      : origin_(origin),
        increment_(increment),
        count_(count),
        n_(_mm_setr_epi32(count, count + 1, count + 2, count + 3)) {}
  F32x4 Next() {
    const F32x4 clock = F32x4(origin_) + ToFloats(dsp::I32x4(n_)) * increment_;
    n_ = _mm_add_epi32(n_, _mm_set1_epi32(4));
    return clock;
  }
  float One(int32_t t) const { return origin_ + static_cast<float>(count_ + t) * increment_; }
  bool Rising() const { return increment_ >= 0.0f; }  // never falls from one sample to the next

 private:
  float origin_;
  float increment_;
  int32_t count_;
  __m128i n_;
};

// The clocks a streaming rate's run left.
class ListedClock {
 public:
  explicit ListedClock(const float* clocks) : clocks_(clocks), next_(clocks) {}
  F32x4 Next() {
    const F32x4 clock = F32x4::Load(next_);
    next_ += 4;
    return clock;
  }
  float One(int32_t t) const { return clocks_[t]; }
  static bool Rising() { return false; }  // not known

 private:
  const float* clocks_;
  const float* next_;
};

// Whole samples in a row from p.
struct WholeRead {
  const float* p;
  F32x4 Four(int32_t t) const { return F32x4::Load(p + t); }
  float One(int32_t t) const { return p[t]; }
};

// The ring read at listed fixed-point positions: RecordRing::ReadAt lane by lane.
struct ListedRead {
  const float* ring;
  int32_t mask;
  const uint64_t* positions;
  F32x4 Four(int32_t t) const {
    const __m128 p01 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + t)));
    const __m128 p23 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + t + 2)));
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
    const F32x4 f = F32x4(_mm_cvtepi32_ps(_mm_srli_epi32(low, 8))) * 0x1p-24f;
    F32x4 a, b;
    PairsAt(ring, _mm_and_si128(high, _mm_set1_epi32(mask)), a, b);
    return a + (b - a) * f;
  }
  float One(int32_t t) const { return RecordRing::ReadAt(ring, mask, positions[t]); }
};

}  // namespace

// Plays `run` samples of the grain: what `read` reads, times (when shaped) the envelope at the clocks
// `clock` gives, four at a time; the same as PerSample lane by lane.
template <bool kShaped, bool kHeld, class Clock, class Read>
void GrainEngine::PlayAt(float* out, int32_t run, Clock clock, Read read) const {
  const float* table = grain_.envelope;
  const float* pairs = grain_.pairs;
  const float offset = clock_.PhaseOffset();
  const float step = grain_.envelope_step;
  int32_t t = 0;
  for (; t + 4 <= run; t += 4) {
    F32x4 v = read.Four(t);
    if constexpr (kShaped) v = EnvelopeAt4<kHeld>(pairs, (clock.Next() - offset) * step) * v;
    F32x4::Store(out + t, v);
  }
  for (; t < run; ++t) {
    const float v = read.One(t);
    out[t] = kShaped ? EnvelopeAt(table, (clock.One(t) - offset) * step) * v : v;
  }
}

// Plays `run` samples of the grain at the clocks `clock` gives: at the positions Advances left when
// `listed`, else at its one advance (whole samples in a row where it can).
template <class Clock>
void GrainEngine::PlayGrain(float* out, int32_t run, Clock clock, bool listed) {
  const float* ring = ring_.Data();
  const int32_t mask = ring_.Mask();
  const uint64_t start = grain_.position;
  const uint64_t advance = grain_.advance;
  const auto first = static_cast<int32_t>(start >> 32) & mask;
  // A rising clock's envelope positions lie between the first and the last one's.
  const float offset = clock_.PhaseOffset();
  const float step = grain_.envelope_step;
  const bool held = !(clock.Rising() && (clock.One(0) - offset) * step >= 0.0f &&
                      (clock.One(run - 1) - offset) * step < kEnvelopePositionLimit);
  const auto play = [&](const auto& read) {
    if (grain_.envelope == nullptr) {
      PlayAt<false, false>(out, run, clock, read);
    } else if (held) {
      PlayAt<true, true>(out, run, clock, read);
    } else {
      PlayAt<true, false>(out, run, clock, read);
    }
  };
  if (!listed && start << 32 == 0 && advance == uint64_t{1} << 32 && first + run <= ring_.Size()) {
    play(WholeRead{ring + first});
    grain_.position = start + advance * static_cast<uint64_t>(run);
    return;
  }
  if (!listed) {
    uint64_t position = start;
    for (int32_t t = 0; t <= run; ++t, position += advance) positions_[static_cast<size_t>(t)] = position;
  }
  play(ListedRead{ring, mask, positions_.data()});
  grain_.position = positions_[static_cast<size_t>(run)];
  grain_.advance = positions_[static_cast<size_t>(run)] - positions_[static_cast<size_t>(run - 1)];
}

// positions_ for the next `run` samples of a grain that follows a streaming "Pitch", and the position
// after them: each advances by FixedAdvance(jitter + the ratio of its sample's pitch), four at a time;
// `least` and `most` bound the advances. Four pitches from 0 to just below 1 (0 to 10 V), with a jitter
// from -1/32 to 2^20, take a shorter way to the same bits: no NaN, no end to hold and (every ratio then
// being at least 1/32) a sum of at least 0, whose fraction needs no floor. Their advances are bounded by
// the lowest and highest of those pitches: the lookup rises with the pitch but for the last bit of a
// step's end, hence the slack.
void GrainEngine::Advances(const float* pitch, int32_t run, int64_t& least, int64_t& most) {
  const double jitter = grain_.jitter;
  const __m128d jitters = _mm_set1_pd(jitter);
  // Above the float bits of the largest pitch below 1 or with the sign bit set (NaN included): not in.
  const __m128i below_one = _mm_set1_epi32(0x3f7fffff);
  const bool steady = jitter >= -0.03125 && jitter <= 1048576.0;
  __m128 lowest_pitch = _mm_set1_ps(1.0f);
  __m128 highest_pitch = _mm_setzero_ps();
  double low = DBL_MAX;
  double high = -DBL_MAX;
  __m128d lowest = _mm_set1_pd(low);
  __m128d highest = _mm_set1_pd(high);
  // Lanes 0 and 1 of the pitches as table places and fractions.
  const auto split = [](__m128 p, __m128d& fraction) {
    const __m128d x = _mm_mul_pd(_mm_cvtps_pd(p), _mm_set1_pd(640.0));
    const __m128i n = _mm_cvttpd_epi32(x);
    fraction = _mm_sub_pd(x, _mm_cvtepi32_pd(n));
    return n;
  };
  // Any pitch other than these four: the lookup and FixedAdvance lane by lane.
  const auto general = [&](__m128 p, __m128i& advance01, __m128i& advance23) {
    const __m128d r01 = _mm_add_pd(jitters, pitch_.Lookup2(p));
    const __m128d r23 = _mm_add_pd(jitters, pitch_.Lookup2(_mm_movehl_ps(p, p)));
    advance01 = FixedAdvance2(r01);
    advance23 = FixedAdvance2(r23);
    lowest = _mm_min_pd(lowest, _mm_min_pd(r01, r23));
    highest = _mm_max_pd(highest, _mm_max_pd(r01, r23));
  };
  const auto inside = [&](__m128 p) {
    const __m128i bits = _mm_castps_si128(p);
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(_mm_cmpgt_epi32(bits, below_one), bits))) == 0;
  };
  int32_t t = 0;
  uint64_t position = grain_.position;
#if defined(__x86_64__)
  // A double converts to 64 bits at once here: an advance is 2 x (ratio x 2^31) truncated, the same
  // bits as FixedAdvance for a ratio of at least 0, taken with the ratios scaled by 2^31 beforehand
  // (exact) and summed into the position sample by sample. A jitter of 0 adds nothing to a ratio.
  const double* scaled_table = pitch_.ScaledTable();
  const double* scaled_steps = pitch_.ScaledSteps();
  const double scaled_jitter = jitter * 2147483648.0;
  const auto sweep = [&](auto jittered) {
    const auto next = [&](int32_t k, __m128i n, __m128d fraction) {
      const auto i = static_cast<uint32_t>(_mm_cvtsi128_si32(n));
      double y = scaled_table[i] + scaled_steps[i] * _mm_cvtsd_f64(fraction);
      if constexpr (decltype(jittered)::value) y = scaled_jitter + y;
      positions_[static_cast<size_t>(k)] = position;
      position += 2 * static_cast<uint64_t>(static_cast<int64_t>(y));
    };
    for (; t + 4 <= run; t += 4) {
      const __m128 p = _mm_loadu_ps(pitch + t);
      if (inside(p)) {
        __m128d f01, f23;
        const __m128i n01 = split(p, f01);
        const __m128i n23 = split(_mm_movehl_ps(p, p), f23);
        next(t, n01, f01);
        next(t + 1, _mm_shuffle_epi32(n01, 1), _mm_unpackhi_pd(f01, f01));
        next(t + 2, n23, f23);
        next(t + 3, _mm_shuffle_epi32(n23, 1), _mm_unpackhi_pd(f23, f23));
        lowest_pitch = _mm_min_ps(lowest_pitch, p);
        highest_pitch = _mm_max_ps(highest_pitch, p);
      } else {
        alignas(16) uint64_t advances[4];
        __m128i advance01, advance23;
        general(p, advance01, advance23);
        _mm_store_si128(reinterpret_cast<__m128i*>(advances), advance01);
        _mm_store_si128(reinterpret_cast<__m128i*>(advances + 2), advance23);
        for (int32_t k = 0; k < 4; ++k) {
          positions_[static_cast<size_t>(t + k)] = position;
          position += advances[k];
        }
      }
    }
  };
  if (!steady) {
    for (; t + 4 <= run; t += 4) {
      alignas(16) uint64_t advances[4];
      __m128i advance01, advance23;
      general(_mm_loadu_ps(pitch + t), advance01, advance23);
      _mm_store_si128(reinterpret_cast<__m128i*>(advances), advance01);
      _mm_store_si128(reinterpret_cast<__m128i*>(advances + 2), advance23);
      for (int32_t k = 0; k < 4; ++k) {
        positions_[static_cast<size_t>(t + k)] = position;
        position += advances[k];
      }
    }
  } else if (jitter == 0.0) {
    sweep(std::false_type{});
  } else {
    sweep(std::true_type{});
  }
#else
  // The positions of four samples from the one of the first and the advances of the first three; the
  // carry moves on by all four.
  __m128i carry = _mm_set1_epi64x(static_cast<int64_t>(position));
  const double* table = pitch_.Table();
  const double* steps = pitch_.Steps();
  for (; t + 4 <= run; t += 4) {
    const __m128 p = _mm_loadu_ps(pitch + t);
    __m128i advance01, advance23;
    if (steady && inside(p)) {
      __m128d f01, f23;
      const __m128i n01 = split(p, f01);
      const __m128i n23 = split(_mm_movehl_ps(p, p), f23);
      const auto n0 = static_cast<uint32_t>(_mm_cvtsi128_si32(n01));
      const auto n1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n01, 1)));
      const auto n2 = static_cast<uint32_t>(_mm_cvtsi128_si32(n23));
      const auto n3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n23, 1)));
      const __m128d r01 =
          _mm_add_pd(jitters, _mm_add_pd(_mm_loadh_pd(_mm_load_sd(table + n0), table + n1),
                                         _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(steps + n0), steps + n1), f01)));
      const __m128d r23 =
          _mm_add_pd(jitters, _mm_add_pd(_mm_loadh_pd(_mm_load_sd(table + n2), table + n3),
                                         _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(steps + n2), steps + n3), f23)));
      advance01 = PositiveFixedAdvance2(r01);
      advance23 = PositiveFixedAdvance2(r23);
      lowest_pitch = _mm_min_ps(lowest_pitch, p);
      highest_pitch = _mm_max_ps(highest_pitch, p);
    } else {
      general(p, advance01, advance23);
    }
    const __m128i shifted01 = _mm_slli_si128(advance01, 8);
    const __m128i shifted23 = _mm_slli_si128(advance23, 8);
    const __m128i middle = _mm_add_epi64(carry, _mm_shuffle_epi32(_mm_add_epi64(advance01, shifted01), 0xee));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(positions_.data() + t), _mm_add_epi64(carry, shifted01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(positions_.data() + t + 2), _mm_add_epi64(middle, shifted23));
    carry = _mm_add_epi64(middle, _mm_shuffle_epi32(_mm_add_epi64(advance23, shifted23), 0xee));
  }
  alignas(16) uint64_t carried[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(carried), carry);
  position = carried[0];
#endif
  low = std::min(_mm_cvtsd_f64(lowest), _mm_cvtsd_f64(_mm_unpackhi_pd(lowest, lowest)));
  high = std::max(_mm_cvtsd_f64(highest), _mm_cvtsd_f64(_mm_unpackhi_pd(highest, highest)));
  for (; t < run; ++t) {
    const double ratio = jitter + pitch_.Lookup(pitch[t]);
    positions_[static_cast<size_t>(t)] = position;
    position += FixedAdvance(ratio);
    low = std::min(low, ratio);
    high = std::max(high, ratio);
  }
  positions_[static_cast<size_t>(run)] = position;
  // FixedAdvance rises with the ratio, but for a ratio just below 0 (whose fraction rounds to 1) it
  // gives -1 sample: one sample more of room below any negative ratio, and 0 above.
  least = INT64_MAX;
  most = INT64_MIN;
  if (low <= high) {
    least = static_cast<int64_t>(FixedAdvance(low)) - (low < 0.0 ? int64_t{1} << 32 : 0);
    most = high < 0.0 ? 0 : static_cast<int64_t>(FixedAdvance(high));
  }
  const __m128 p_low = _mm_min_ps(lowest_pitch, _mm_movehl_ps(lowest_pitch, lowest_pitch));
  const __m128 p_high = _mm_max_ps(highest_pitch, _mm_movehl_ps(highest_pitch, highest_pitch));
  const float pitch_low = std::min(_mm_cvtss_f32(p_low), _mm_cvtss_f32(_mm_shuffle_ps(p_low, p_low, 1)));
  const float pitch_high = std::max(_mm_cvtss_f32(p_high), _mm_cvtss_f32(_mm_shuffle_ps(p_high, p_high, 1)));
  if (pitch_low <= pitch_high) {
    constexpr int64_t kSlack = int64_t{1} << 16;
    least = std::min(least, static_cast<int64_t>(FixedAdvance(jitter + pitch_.Lookup(pitch_low))) - kSlack);
    most = std::max(most, static_cast<int64_t>(FixedAdvance(jitter + pitch_.Lookup(pitch_high))) + kSlack);
  }
}

// `n` samples with "Grain Rate (ms)" streaming or, in Variable mode, "Pitch" streaming: the chunk is
// recorded first; the clock then follows the rate sample by sample (or runs on at its one increment)
// up to the next grain start, the grain's read advances follow the pitch sample by sample (or stay),
// and each run is played as a whole. What PerSample gives, bit for bit; where a grain would read what
// the chunk recorded early, the rest of the chunk runs sample by sample from the run's start.
template <GrainPitch kMode>
void GrainEngine::StreamChunk(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t n,
                              bool rate_streams, bool pitch_streams) {
  const bool varies = kMode == GrainPitch::kVariable && pitch_streams;
  const int32_t w0 = RecordAhead(in, from, n);

  for (int32_t t = 0; t < n;) {
    // The state before sample t, for the fall-back.
    const GrainClock clock_before = clock_;
    const Grain grain_before = grain_;
    const UniformRandom random_before = random_;
    const float latency_before = latency_ms_;
    const double ratio_before = ratio_;
    ring_.SetWriteIndex(w0 + t + 1);
    if (rate_streams) clock_.FollowRate(in.rate[from + t]);
    if (varies) ratio_ = pitch_.Of(in.pitch[from + t]);
    if (clock_.Due()) StartGrain<kMode>(in, from + t);
    const int32_t sounding = std::min(grain_.remaining, n - t);
    // The clock through the run: up to the next sample at which a grain starts, or the chunk's end.
    const LinearClock linear(clock_.Origin(), clock_.ClockIncrement(), clock_.Count());
    int32_t run;
    if (rate_streams) {
      run = clock_.Run(in.rate + from + t, n - t, clocks_.data());
    } else {
      run = clock_.SamplesUntilDue(std::min(n - t, clock_.SamplesToRebase()));
      clock_.Advance(run);
    }
    const int32_t played = std::min(sounding, run);
    float* o = out + from + t;
    if (played > 0) {
      auto least = static_cast<int64_t>(grain_.advance);
      auto most = least;
      if (varies) Advances(in.pitch + from + t, played, least, most);
      if (!ReadsStayBehind(w0 + t, played, n - t, least, most)) {
        clock_ = clock_before;
        grain_ = grain_before;
        random_ = random_before;
        latency_ms_ = latency_before;
        ratio_ = ratio_before;
        UnrecordFrom(w0, t, n);
        PerSample<kMode>(in, latency, out, from + t, from + n);
        return;
      }
      if (rate_streams) {
        PlayGrain(o, played, ListedClock(clocks_.data()), varies);
      } else {
        PlayGrain(o, played, linear, varies);
      }
      grain_.remaining -= played;
    }
    if (varies) ratio_ = pitch_.Of(in.pitch[from + t + run - 1]);
    std::fill(o + std::max(played, 0), o + run, 0.0f);
    FillLatency(latency + from + t, run, latency_ms_);
    t += run;
    // The sample that stopped the run starts its grain at the loop's next turn: its rate and pitch are
    // followed again there, which changes nothing.
  }
  ring_.SetWriteIndex(w0 + n);
  if (!rate_streams) clock_.Hold();
}

template <GrainPitch kMode>
void GrainEngine::Render(const GrainInputs& in, float* latency, float* out, int32_t frames, bool rate_streams,
                         bool pitch_streams) {
  // A grain carried over from the other "Grain Pitch" mode moves at this mode's rate from here on.
  if (kMode == GrainPitch::kFixed && grain_.remaining > 0)
    grain_.advance = FixedAdvance(grain_.jitter + grain_.ratio);
  const bool varies = kMode == GrainPitch::kVariable && pitch_streams;
  if (!rate_streams) clock_.FollowRate(in.rate[0]);
  if (kMode == GrainPitch::kVariable && !varies) {
    ratio_ = pitch_.Of(in.pitch[0]);
    if (grain_.remaining > 0) grain_.advance = FixedAdvance(grain_.jitter + ratio_);
  }
  for (int32_t t = 0; t < frames;) {
    const int32_t n = std::min({frames - t, kChunk, ring_.Size() - ring_.WriteIndex()});
    if (rate_streams || varies) {
      StreamChunk<kMode>(in, latency, out, t, n, rate_streams, pitch_streams);
    } else {
      Chunk<kMode>(in, latency, out, t, n);
    }
    t += n;
  }
}

template void GrainEngine::Render<GrainPitch::kFixed>(const GrainInputs&, float*, float*, int32_t, bool,
                                                      bool);
template void GrainEngine::Render<GrainPitch::kVariable>(const GrainInputs&, float*, float*, int32_t, bool,
                                                         bool);

}  // namespace vk::gran
