#include "granulator/grain_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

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
// The distance changes linearly, so its two ends decide.
bool GrainEngine::ReadsStayBehind(int32_t latest, int32_t samples, int32_t ahead) const {
  const int64_t room = static_cast<int64_t>(ring_.Size() - ahead) << 32;
  const uint64_t mask = (static_cast<uint64_t>(ring_.Mask()) << 32) | 0xffffffffu;
  const auto first = static_cast<int64_t>(((static_cast<uint64_t>(latest) << 32) - grain_.position) & mask);
  const int64_t last = first + (samples - 1) * ((int64_t{1} << 32) - static_cast<int64_t>(grain_.advance));
  return first > 0 && first <= room && last > 0 && last <= room;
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
void GrainEngine::PlayRun(float* out, int32_t run, bool placed) {
  if (kShaped && !placed) PlaceRun(run);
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
    } else if (!ReadsStayBehind(w0 + t, run, n - t)) {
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
    std::fill_n(latency + from + t, run, latency_ms_);
    t += run;
  }
  ring_.SetWriteIndex(w0 + n);
  clock_.Hold();
}

// The envelope places of `run` table positions, four at a time (PlaceOnEnvelope lane by lane).
void GrainEngine::PlacePositions(const float* x, int32_t run) {
  using dsp::F32x4;
  int32_t t = 0;
  for (; t + 4 <= run; t += 4) {
    const F32x4 limited = MinOf(MaxOr(F32x4::Load(x + t), 0.0f), kEnvelopePositionLimit);
    const dsp::I32x4 k = TruncateToInts(limited);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(points_.data() + t), (k & (kEnvelopePoints - 1)).v);
    F32x4::Store(fractions_.data() + t, limited - ToFloats(k));
  }
  for (; t < run; ++t) {
    const EnvelopePlace place = PlaceOnEnvelope(x[t]);
    points_[static_cast<size_t>(t)] = place.point;
    fractions_[static_cast<size_t>(t)] = place.fraction;
  }
}

// `n` samples of the Fixed mode with "Grain Rate (ms)" streaming: the chunk is recorded first, the clock
// then follows the rate sample by sample (the grain's envelope positions kept for the run), and each run
// between grain starts is played as a whole. What PerSample gives, bit for bit; where a grain would
// read what the chunk recorded early, the rest of the chunk runs sample by sample from the run's start.
void GrainEngine::StreamChunk(const GrainInputs& in, float* latency, float* out, int32_t from, int32_t n) {
  const int32_t w0 = RecordAhead(in, from, n);

  for (int32_t t = 0; t < n;) {
    // The state before sample t, for the fall-back.
    const GrainClock clock_before = clock_;
    const Grain grain_before = grain_;
    const UniformRandom random_before = random_;
    const float latency_before = latency_ms_;
    ring_.SetWriteIndex(w0 + t + 1);
    clock_.FollowRate(in.rate[from + t]);
    if (clock_.Due()) StartGrain<GrainPitch::kFixed>(in, from + t);
    const int32_t sounding = std::min(grain_.remaining, n - t);
    if (sounding > 0 && !ReadsStayBehind(w0 + t, sounding, n - t)) {
      clock_ = clock_before;
      grain_ = grain_before;
      random_ = random_before;
      latency_ms_ = latency_before;
      UnrecordFrom(w0, t, n);
      PerSample<GrainPitch::kFixed>(in, latency, out, from + t, from + n);
      return;
    }
    // The clock through the run: up to the next sample at which a grain starts, or the chunk's end.
    const int32_t run =
        clock_.Run(in.rate + from + t, n - t, sounding, grain_.envelope_step, positions_.data());
    float* o = out + from + t;
    const int32_t played = std::min(sounding, run);
    if (played > 0) {
      if (grain_.envelope != nullptr) {
        PlacePositions(positions_.data(), played);
        PlayRun<true>(o, played, true);
      } else {
        PlayRun<false>(o, played, true);
      }
      grain_.remaining -= played;
    }
    std::fill(o + std::max(played, 0), o + run, 0.0f);
    std::fill_n(latency + from + t, run, latency_ms_);
    t += run;
    // The sample that stopped the run starts its grain at the loop's next turn: its rate is followed
    // again there, which changes nothing.
  }
  ring_.SetWriteIndex(w0 + n);
}

template <GrainPitch kMode>
void GrainEngine::Render(const GrainInputs& in, float* latency, float* out, int32_t frames, bool rate_streams,
                         bool pitch_streams) {
  // A grain carried over from the other "Grain Pitch" mode moves at this mode's rate from here on.
  if (kMode == GrainPitch::kFixed && grain_.remaining > 0)
    grain_.advance = FixedAdvance(grain_.jitter + grain_.ratio);
  if (kMode == GrainPitch::kVariable && pitch_streams) {
    PerSample<kMode>(in, latency, out, 0, frames);
    return;
  }
  if (rate_streams) {
    for (int32_t t = 0; t < frames;) {
      const int32_t n = std::min({frames - t, kChunk, ring_.Size() - ring_.WriteIndex()});
      if constexpr (kMode == GrainPitch::kFixed) {
        StreamChunk(in, latency, out, t, n);
      } else {
        PerSample<kMode>(in, latency, out, t, t + n);
      }
      t += n;
    }
    return;
  }
  clock_.FollowRate(in.rate[0]);
  if constexpr (kMode == GrainPitch::kVariable) {
    ratio_ = pitch_.Of(in.pitch[0]);
    if (grain_.remaining > 0) grain_.advance = FixedAdvance(grain_.jitter + ratio_);
  }
  for (int32_t t = 0; t < frames;) {
    const int32_t n = std::min({frames - t, kChunk, ring_.Size() - ring_.WriteIndex()});
    Chunk<kMode>(in, latency, out, t, n);
    t += n;
  }
}

template void GrainEngine::Render<GrainPitch::kFixed>(const GrainInputs&, float*, float*, int32_t, bool,
                                                      bool);
template void GrainEngine::Render<GrainPitch::kVariable>(const GrainInputs&, float*, float*, int32_t, bool,
                                                         bool);

}  // namespace vk::gran
