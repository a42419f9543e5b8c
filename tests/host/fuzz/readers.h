// What the host's reader fuzz targets and their regression test feed a reader with, and what they hold
// it to: a patch text is read or refused with a HostError naming the file, a WAV file is read or refused
// with a message naming it, and what is read is whole. Each answers an empty text when the reader kept
// to that, else what it did instead; a crash or another exception is caught by the caller's sanitizers
// or runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_error.h"
#include "host/io/wav_file.h"
#include "host/patch.h"

namespace vk::fuzz {

inline std::string PatchProblem(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const host::Patch patch = host::ParsePatch(text, "fuzz/patch.json");
    if (patch.block_size < 1 || !(patch.sample_rate > 0.0)) return "accepted a bad rate or block size";
    for (const host::PatchModule& m : patch.modules) {
      if (m.id.empty() || m.id.find(':') != std::string::npos) return "accepted the placement id " + m.id;
    }
  } catch (const host::HostError& e) {
    if (std::string(e.what()).rfind("fuzz/patch.json", 0) != 0)
      return std::string("a refusal that does not name the file: ") + e.what();
  }
  return {};
}

inline std::string WavProblem(const uint8_t* data, size_t size) {
  host::WavData wav;
  std::string error;
  if (!host::ParseWav(data, size, "fuzz.wav", wav, error))
    return error.rfind("fuzz.wav: ", 0) == 0 ? std::string()
                                             : "a refusal that does not name the file: " + error;
  if (wav.channels < 1 || wav.channels > host::kMaxWavChannels || wav.sample_rate < 1 || wav.frames < 0 ||
      wav.samples.size() != static_cast<size_t>(wav.frames) * static_cast<size_t>(wav.channels))
    return "read a file that is not whole";
  // Every sample comes from at least one of the file's own bytes.
  if (wav.samples.size() > size) return "made more samples than the file holds";
  return {};
}

}  // namespace vk::fuzz
