// The chorus's three voices, each a ring read a modulated distance behind its write position by its own
// sine LFO, and their block routine: the LFOs run side by side in SSE lanes, the rings are written a run
// at a time and read across time. Sample for sample the same as one voice step after another.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "dsp/mod/table_lfo.h"
#include "effects/chorus_voice.h"

namespace vk::fx {

class ChorusVoices {
 public:
  static constexpr int kVoices = 3;
  static constexpr int32_t kMaxFrames = 256;  // samples a Render call takes at most (the caller's passes)

  void Init(const dsp::LfoTable* table) {
    table_ = table;
    for (int i = 0; i < kVoices; ++i) {
      lfo_[i].Init(table);
      voice_[i].Reset();
    }
    SetDepth(0.0f);
  }
  // The three LFOs back to phase 0.
  void Restart() {
    for (dsp::TableLfo& lfo : lfo_) lfo.Reset();
  }
  void SetRate(int voice, double hz, float sample_rate) {
    lfo_[voice].SetRate(hz, sample_rate);
    Plan();
  }
  void SetLength(int voice, int32_t samples) {
    voice_[voice].SetLength(samples);
    Plan();
  }
  // The modulation depth in samples: a voice's delay is trunc(table entry x depth), taken modulo its
  // length.
  void SetDepth(float samples) {
    depth_ = samples;
    for (int k = 0; k < dsp::kLfoTableSize; ++k)
      delay_of_entry_[k] = static_cast<int32_t>((*table_)[k] * depth_);
    Plan();
  }

  // Adds up the three voices' outputs for `frames` samples of `in` into `wet`.
  void Render(const float* in, float* wet, int32_t frames) {
    if (fast_) {
      for (int32_t t = 0; t < frames;) {
        const int32_t run = RunLength(frames - t);
        for (ChorusVoice& voice : voice_) voice.Write(in + t, run);
        Read(run, wet + t);
        for (ChorusVoice& voice : voice_) voice.Advance(run);
        t += run;
      }
      return;
    }
    for (int32_t t = 0; t < frames; ++t) {
      float sum = 0.0f;
      for (int i = 0; i < kVoices; ++i) {
        voice_[i].SetDelay(static_cast<int32_t>(lfo_[i].Next() * depth_));
        sum += voice_[i].Step(in[t]);
      }
      wet[t] = sum;
    }
  }

 private:
  // The block routine needs every step below 180 degrees (one wrap of the phase a sample), delays from
  // 0 to each ring's length (one addition of the length brings a read inside the ring), and a run
  // shorter than the distance from the longest delay to the ring's length, so that no read within a run
  // falls on a sample the run writes later. Other settings take one voice step after another.
  void Plan() {
    int32_t lowest = delay_of_entry_[0], highest = delay_of_entry_[0];
    for (int32_t d : delay_of_entry_) {
      lowest = d < lowest ? d : lowest;
      highest = d > highest ? d : highest;
    }
    fast_ = lowest >= 0;
    gap_ = ChorusVoice::kRingSize;
    for (int i = 0; i < kVoices; ++i) {
      fast_ = fast_ && lfo_[i].increment() < 180.0f && highest <= voice_[i].length();
      gap_ = voice_[i].length() - highest < gap_ ? voice_[i].length() - highest : gap_;
    }
  }

  int32_t RunLength(int32_t frames) const {
    int32_t run = gap_ > frames ? frames : (gap_ > 1 ? gap_ : 1);
    for (const ChorusVoice& voice : voice_) run = voice.WriteRemaining() < run ? voice.WriteRemaining() : run;
    return run;
  }

  // `run` samples of the rings just written. Each voice's LFO gives its delay (the three phases side by
  // side in lanes of one register, as Next advances them), and the voice reads that far behind its
  // sample's write position, the length added once when that falls before the ring's start. The
  // phases' chain of additions and wraps is the loop's longest; the reads run beside it.
  void Read(int32_t run, float* wet) {
    __m128 phase = _mm_setr_ps(lfo_[0].phase(), lfo_[1].phase(), lfo_[2].phase(), 0.0f);
    const __m128 increment = _mm_setr_ps(lfo_[0].increment(), lfo_[1].increment(), lfo_[2].increment(), 0.0f);
    const __m128 turn = _mm_set1_ps(360.0f);
    const int32_t* delay_of_entry = delay_of_entry_.data();
    const float* ring[kVoices];
    intptr_t position[kVoices], length[kVoices];  // pointer-wide: no widening in the loop
    for (int i = 0; i < kVoices; ++i) {
      ring[i] = voice_[i].Ring();
      position[i] = voice_[i].write();
      length[i] = voice_[i].length();
    }
    for (intptr_t n = 0; n < run; ++n) {
      const __m128i entry = _mm_cvttps_epi32(phase);  // the entry of the phase before it advances
      const intptr_t delay[kVoices] = {delay_of_entry[Lane(entry)],
                                       delay_of_entry[Lane(_mm_shuffle_epi32(entry, 1))],
                                       delay_of_entry[Lane(_mm_shuffle_epi32(entry, 2))]};
      phase = _mm_add_ps(phase, increment);
      phase = _mm_sub_ps(phase, _mm_and_ps(_mm_cmpge_ps(phase, turn), turn));
      float sum = 0.0f;
      for (int i = 0; i < kVoices; ++i) {
        intptr_t read = position[i] + n - delay[i];
        read += read < 0 ? length[i] : 0;
        sum += ring[i][read];
      }
      wet[n] = sum;
    }
    float phases[4];
    _mm_storeu_ps(phases, phase);
    for (int i = 0; i < kVoices; ++i) lfo_[i].set_phase(phases[i]);
  }

  // Lane 0 of an entry vector as an index; entries are 0 to 359, so unsigned (no sign widening).
  static uint32_t Lane(__m128i entry) { return static_cast<uint32_t>(_mm_cvtsi128_si32(entry)); }

  const dsp::LfoTable* table_ = nullptr;
  std::array<dsp::TableLfo, kVoices> lfo_;
  std::array<ChorusVoice, kVoices> voice_;
  float depth_ = 0.0f;
  std::array<int32_t, dsp::kLfoTableSize> delay_of_entry_{};
  bool fast_ = false;
  int32_t gap_ = 1;
};

}  // namespace vk::fx
