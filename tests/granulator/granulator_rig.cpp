/*
 * Drives one module instance through a scripted host and collects its two outputs. The constructor
 * loads, opens and primes the instance; the setters then change a pin and announce it with a
 * status event, and Run processes blocks, refilling streamed inputs first. The running sample
 * count persists between Run calls, so streamed signals continue where they stopped.
 */
#include "tests/granulator/granulator_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vk::test {

GranulatorRig::GranulatorRig(float input, int32_t block, float sample_rate) : block_(block) {
  std::string error;
  library_ = host::ModuleLibrary::Load(ModulePath("TQ_Granulator"), error);
  if (library_ == nullptr) {
    // ADD_FAILURE does not leave the constructor, so return before the missing library is used;
    // loaded() then answers false.
    ADD_FAILURE() << error;
    return;
  }
  host_.Create(library_->MakeModule());
  // Values as the host writes them before open: the defaults of the description.
  for (const PinInfo& pin : host_.Pins()) {
    const PinProperties& p = pin.properties;
    if (p.direction == DIR_OUT || p.defaultText == nullptr) continue;
    if (p.datatype == DT_FLOAT) host_.SetFloat(pin.dsp_index, std::strtof(p.defaultText, nullptr));
    if (p.datatype == DT_ENUM) host_.SetInt(pin.dsp_index, std::atoi(p.defaultText));
  }
  host_.Open(sample_rate, block);
  for (const PinInfo& pin : host_.Pins()) {
    const PinProperties& p = pin.properties;
    if (p.direction == DIR_OUT) continue;
    // Defaults are in volts, samples in tenths: "5" becomes 0.5.
    if (p.datatype == DT_FSAMPLE) host_.Fill(pin.dsp_index, std::strtof(p.defaultText, nullptr) / 10.0f);
  }
  host_.Fill(kInput, input);
  for (const PinInfo& pin : host_.Pins()) {
    if (pin.properties.direction != DIR_OUT)
      host_.DeliverStatus(pin.dsp_index, pin.dsp_index == kInput ? ST_RUN : ST_STATIC);
  }
}

void GranulatorRig::SetSample(GranulatorPin pin, float sample, int32_t status) {
  // The value goes in before the event, so a handler reading the pin sees the new one. On a
  // streamed pin the next Run overwrites it.
  host_.Fill(pin, sample);
  host_.DeliverStatus(pin, status);
}

void GranulatorRig::SetEnum(GranulatorPin pin, int32_t value, int32_t status) {
  host_.SetInt(pin, value);
  host_.DeliverStatus(pin, status);
}

void GranulatorRig::SetMaxBuffer(float ms, int32_t status) {
  host_.SetFloat(kMaxBuffer, ms);
  host_.DeliverStatus(kMaxBuffer, status);
}

void GranulatorRig::Stream(GranulatorPin pin, Signal signal, int32_t status) {
  bool found = false;
  for (auto& stream : streams_) {
    // One signal per pin: a later call replaces the earlier one.
    if (stream.first == pin) stream.second = signal, found = true;
  }
  if (!found) streams_.emplace_back(pin, std::move(signal));
  host_.DeliverStatus(pin, status);
}

Rendered GranulatorRig::Run(int32_t frames, int32_t call) {
  Rendered r;
  // 0 or anything from the block size up means whole blocks. 6000 frames in calls of 37 give 162
  // full calls and one of 6.
  const int32_t step = call > 0 && call < block_ ? call : block_;
  while (frames > 0) {
    const int32_t n = frames < step ? frames : step;
    for (const auto& [pin, signal] : streams_) {
      float* buffer = host_.Buffer(pin);
      for (int32_t i = 0; i < n; ++i) buffer[i] = signal(done_ + i);
    }
    host_.Process(0, n);
    const float* out = host_.Buffer(kOutput);
    const float* latency = host_.Buffer(kLatency);
    r.out.insert(r.out.end(), out, out + n);
    r.latency.insert(r.latency.end(), latency, latency + n);
    done_ += n;
    frames -= n;
  }
  return r;
}

// Needs from >= 1, since out[i - 1] is read. Results index into out, not the rig's running count:
// {0, 0, 0.5, 0.5, 0, 0.5} gives 2 and 5.
std::vector<int64_t> Onsets(const std::vector<float>& out, int64_t from) {
  std::vector<int64_t> onsets;
  for (size_t i = static_cast<size_t>(from); i < out.size(); ++i) {
    if (out[i - 1] == 0.0f && out[i] != 0.0f) onsets.push_back(static_cast<int64_t>(i));
  }
  return onsets;
}

}  // namespace vk::test
