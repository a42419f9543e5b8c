// The one WAV reader of the host, the same code on every build, so that a patch's sources are accepted
// or refused alike on Linux and on Windows. What it reads is listed in wav_file.h and docs/host.md.
#include "host/io/wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/path_text.h"

namespace vk::host {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatAlaw = 6;
constexpr uint16_t kFormatMulaw = 7;
constexpr uint16_t kFormatExtensible = 0xfffe;
// The sub-format GUID of the extensible header: its first two bytes are the format code, the rest fixed.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// G.711 expansions to 16-bit linear samples.
int32_t Alaw(uint8_t a) {
  a ^= 0x55;
  int32_t t = (a & 0x0f) << 4;
  const int32_t segment = (a & 0x70) >> 4;
  t += segment == 0 ? 8 : 0x108;
  if (segment > 1) t <<= segment - 1;
  return (a & 0x80) != 0 ? t : -t;
}
int32_t Mulaw(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  const int32_t t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
  return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

struct Format {
  uint16_t code = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

// What is wrong with the fmt chunk's content, or an empty text.
std::string FormatProblem(const Format& f) {
  if (f.channels < 1 || f.channels > kMaxWavChannels) {
    return std::to_string(f.channels) + " channels; 1 to " + std::to_string(kMaxWavChannels) + " are read";
  }
  if (f.rate < 1 || f.rate > static_cast<uint32_t>(INT32_MAX))
    return "a sample rate of " + std::to_string(f.rate);
  const bool pcm = f.code == kFormatPcm && f.bits >= 8 && f.bits <= 32;
  const bool real = f.code == kFormatFloat && (f.bits == 32 || f.bits == 64);
  const bool g711 = (f.code == kFormatAlaw || f.code == kFormatMulaw) && f.bits == 8;
  if (!pcm && !real && !g711) {
    return "format " + std::to_string(f.code) + " with " + std::to_string(f.bits) +
           " bits is not read (PCM of 8 to 32 bits, float of 32 or 64 bits, A-law and mu-law are)";
  }
  const uint32_t width = (f.bits + 7u) / 8u;
  if (f.block_align != width * f.channels) {
    return "a block align of " + std::to_string(f.block_align) + " bytes for " + std::to_string(f.channels) +
           " channels of " + std::to_string(f.bits) + " bits";
  }
  return "";
}

float Sample(const Format& f, const uint8_t* p) {
  if (f.code == kFormatFloat) {
    if (f.bits == 64) {
      double d = 0.0;
      std::memcpy(&d, p, 8);  // both targets are little-endian, as WAV is
      return static_cast<float>(d);
    }
    float value = 0.0f;
    std::memcpy(&value, p, 4);
    return value;
  }
  if (f.code == kFormatAlaw) return static_cast<float>(Alaw(p[0])) / 32768.0f;
  if (f.code == kFormatMulaw) return static_cast<float>(Mulaw(p[0])) / 32768.0f;
  // PCM: samples narrower than their container are left-justified in it, so the container is read whole.
  switch ((f.bits + 7) / 8) {
    case 1:
      return static_cast<float>(static_cast<int32_t>(p[0]) - 128) / 128.0f;  // 8 bits are unsigned
    case 2:
      return static_cast<float>(static_cast<int16_t>(U16(p))) / 32768.0f;
    case 3: {
      const auto v =
          static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                               (static_cast<uint32_t>(p[2]) << 24)) >>
          8;
      return static_cast<float>(v) / 8388608.0f;
    }
    default:
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(U32(p))) / 2147483648.0);
  }
}

}  // namespace

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error) {
  const std::string name = PathText(file);
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return false;
  };
  std::vector<uint8_t> bytes;
  std::string why;
  switch (ReadRegularFile(file, kMaxWavFileBytes, bytes, why)) {
    case FileRead::kRead:
      break;
    case FileRead::kCannotOpen:
      return fail("cannot open the WAV file: " + why);
    case FileRead::kNotAFile:
      return fail("not a file (a folder, device, pipe or socket); only files are read as WAV sources");
    case FileRead::kFailed:
      return fail("cannot read the WAV file: " + why);
  }
  return ParseWav(bytes.data(), bytes.size(), name, data, error);
}

bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, WavData& data, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return false;
  };
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file (no RIFF/WAVE header)");
  }
  Format format;
  bool have_format = false;
  const uint8_t* samples = nullptr;
  size_t sample_bytes = 0;
  for (size_t pos = 12; pos + 8 <= size;) {
    const uint8_t* header = bytes + pos;
    const size_t chunk = U32(header + 4);
    const size_t available = std::min(chunk, size - pos - 8);
    const uint8_t* body = header + 8;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (have_format) return fail("the WAV file has two fmt chunks");
      if (samples != nullptr) return fail("the WAV file's data chunk comes before its fmt chunk");
      if (available < 16) return fail("the WAV file's fmt chunk is cut short");
      format = Format{U16(body), U16(body + 2), U32(body + 4), U16(body + 12), U16(body + 14)};
      if (format.code == kFormatExtensible) {
        if (available < 40) return fail("the WAV file's extensible fmt chunk is cut short");
        if (std::memcmp(body + 26, kGuidTail, sizeof kGuidTail) != 0) {
          return fail("the WAV file's extensible format has a sub-format that is not read");
        }
        format.code = U16(body + 24);
      }
      have_format = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (samples != nullptr) return fail("the WAV file has two data chunks");
      if (!have_format) return fail("the WAV file's data chunk comes before its fmt chunk");
      samples = body;
      sample_bytes = available;  // a truncated file keeps what it holds
    }
    // A size past the end (a truncated or hostile file) ends the walk; adding it to pos could wrap on
    // 32-bit builds and walk forever.
    if (chunk >= size - pos - 8) break;
    pos += 8 + chunk + (chunk & 1);
  }
  if (!have_format) return fail("the WAV file has no fmt chunk");
  if (const std::string problem = FormatProblem(format); !problem.empty()) {
    return fail("unsupported WAV format: " + problem);
  }
  if (samples == nullptr) return fail("the WAV file has no data chunk");

  const size_t width = (format.bits + 7u) / 8u;
  data.sample_rate = static_cast<int32_t>(format.rate);
  data.channels = format.channels;
  data.frames = static_cast<int64_t>(sample_bytes / format.block_align);
  data.samples.resize(static_cast<size_t>(data.frames) * format.channels);
  for (size_t i = 0; i < data.samples.size(); ++i) data.samples[i] = Sample(format, samples + i * width);
  return true;
}

}  // namespace vk::host
