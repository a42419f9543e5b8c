// One TQ_Granulator in a scripted host, driven the way the host drives it: an input held at a value has
// its buffer filled and a status event delivered; a streaming input is written sample by sample from a
// function of the sample number. Both outputs are collected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace vk::test {

// The granulator's pins (no GUI pins, so description and DSP numbers agree).
enum GranulatorPin : int32_t {
  kInput,
  kPitch,
  kGrainSize,
  kGrainRate,
  kPitchVar,
  kSizeVar,
  kRateVar,
  kPhaseShift,
  kOffOn,
  kEnvelopeType,
  kGlissAllowance,
  kLatency,
  kOutput,
  kMaxBuffer,
  kGrainPitch,
};

using Signal = std::function<float(int64_t)>;  // a sample (1.0 = 10 V) for sample number n

struct Rendered {
  std::vector<float> out, latency;
};

class GranulatorRig {
 public:
  // Opens an instance and delivers every input and parameter its first status as the host does:
  // "Input" streams (the constant `input` sample unless Stream replaces it), the others are static.
  explicit GranulatorRig(float input = 0.5f, int32_t block = 1024, float sample_rate = 44100.0f);

  bool loaded() const { return library_ != nullptr; }
  ScriptedHost& host() { return host_; }
  int64_t frames_done() const { return done_; }

  // An audio input held at `volts` (a sample of volts / 10), with a status event.
  void Set(GranulatorPin pin, float volts, int32_t status = ST_CHANGED) {
    SetSample(pin, volts / 10.0f, status);
  }
  void SetSample(GranulatorPin pin, float sample, int32_t status = ST_CHANGED);
  // An enum input or parameter, or "Max Buffer (ms)" in milliseconds, with a status event.
  void SetEnum(GranulatorPin pin, int32_t value, int32_t status = ST_CHANGED);
  void SetMaxBuffer(float ms, int32_t status = ST_CHANGED);
  // An audio input written from `signal` at every block from now on, announced as streaming.
  void Stream(GranulatorPin pin, Signal signal, int32_t status = ST_RUN);

  // Processes `frames` samples in calls of at most the block size (or `call` samples) and answers
  // both outputs.
  Rendered Run(int32_t frames, int32_t call = 0);

 private:
  std::unique_ptr<host::ModuleLibrary> library_;
  ScriptedHost host_;
  int32_t block_;
  int64_t done_ = 0;
  std::vector<std::pair<GranulatorPin, Signal>> streams_;
};

// Sample numbers where a grain of DC input with the "None" envelope starts: output 0 before, not after.
std::vector<int64_t> Onsets(const std::vector<float>& out, int64_t from = 1);

}  // namespace vk::test
