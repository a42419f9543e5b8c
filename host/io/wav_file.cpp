// The one WAV reader of the host, the same code on every build, so that a patch's sources are accepted
// or refused alike on Linux and on Windows. What it reads is listed in wav_file.h and docs/host.md.
#include "host/io/wav_file.h"

#include <algorithm>
#include <cstring>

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

// Where a walk over a file's chunks reads its bytes: the file (through a window, so the chunk headers of
// a file of many small chunks cost few reads) or bytes already in memory.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual uint64_t Size() const = 0;
  // Up to `size` bytes at `offset` (fewer only at the end); false with `why` when a read failed.
  virtual bool At(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string& why) = 0;
};

class MemoryBytes : public Bytes {
 public:
  MemoryBytes(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool At(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string&) override {
    got = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    if (got > 0) std::memcpy(out, bytes_ + offset, got);
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
};

class FileBytes : public Bytes {
 public:
  static constexpr size_t kWindow = 65536;

  RegularFile file;
  uint64_t Size() const override { return std::min(file.Size(), kMaxWavFileBytes); }
  bool At(uint64_t offset, uint8_t* out, size_t size, size_t& got, std::string& why) override {
    got = 0;
    if (offset >= Size()) return true;
    size = static_cast<size_t>(std::min<uint64_t>(size, Size() - offset));
    if (size >= kWindow) return file.ReadAt(offset, out, size, got, why);  // large reads go straight
    if (offset < window_start_ || offset + size > window_start_ + window_.size()) {
      window_.resize(kWindow);
      size_t filled = 0;
      if (!file.ReadAt(offset, window_.data(), kWindow, filled, why)) return false;
      window_.resize(filled);
      window_start_ = offset;
    }
    got = static_cast<size_t>(std::min<uint64_t>(size, window_start_ + window_.size() - offset));
    std::memcpy(out, window_.data() + (offset - window_start_), got);
    return true;
  }

 private:
  std::vector<uint8_t> window_;
  uint64_t window_start_ = 0;
};

// What a walk over the chunks found: the format and where the samples lie.
struct Layout {
  Format format;
  uint64_t data = 0;        // the offset of the first sample
  uint64_t data_bytes = 0;  // the bytes of the data chunk the file holds
};

constexpr char kReadFailed[] = "cannot read the WAV file: ";

// Reads the RIFF/WAVE header and walks the chunks, reading only their headers and the fmt chunk's body.
bool Walk(Bytes& bytes, const std::string& name, Layout& layout, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return false;
  };
  const uint64_t size = bytes.Size();
  std::string why;
  size_t got = 0;
  uint8_t riff[12];
  if (!bytes.At(0, riff, sizeof riff, got, why)) return fail(kReadFailed + why);
  if (got < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file (no RIFF/WAVE header)");
  }
  Format& format = layout.format;
  bool have_format = false;
  bool have_data = false;
  for (uint64_t pos = 12; pos + 8 <= size;) {
    uint8_t header[8];
    if (!bytes.At(pos, header, sizeof header, got, why)) return fail(kReadFailed + why);
    if (got < sizeof header) break;  // the file ended sooner than it said
    const uint64_t chunk = U32(header + 4);
    const uint64_t available = std::min(chunk, size - pos - 8);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (have_format) return fail("the WAV file has two fmt chunks");
      if (have_data) return fail("the WAV file's data chunk comes before its fmt chunk");
      if (available < 16) return fail("the WAV file's fmt chunk is cut short");
      uint8_t body[40] = {};
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(available, sizeof body));
      if (!bytes.At(pos + 8, body, wanted, got, why)) return fail(kReadFailed + why);
      if (got < wanted) return fail("the WAV file's fmt chunk is cut short");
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
      if (have_data) return fail("the WAV file has two data chunks");
      if (!have_format) return fail("the WAV file's data chunk comes before its fmt chunk");
      have_data = true;
      layout.data = pos + 8;
      layout.data_bytes = available;  // a truncated file keeps what it holds
    }
    // A size past the end (a truncated or hostile file) ends the walk.
    if (chunk >= size - pos - 8) break;
    pos += 8 + chunk + (chunk & 1);
  }
  if (!have_format) return fail("the WAV file has no fmt chunk");
  if (const std::string problem = FormatProblem(format); !problem.empty()) {
    return fail("unsupported WAV format: " + problem);
  }
  if (!have_data) return fail("the WAV file has no data chunk");
  return true;
}

// Decodes frames [0, count) of the data chunk, a piece at a time: channel c's sample of frame f goes to
// out[c][f * stride] (a null out[c] is skipped).
bool Decode(Bytes& bytes, const Layout& layout, int64_t count, const std::vector<float*>& out, size_t stride,
            const std::string& name, std::string& error) {
  const Format& f = layout.format;
  const size_t width = (f.bits + 7u) / 8u;
  const size_t frames_per_piece = std::max<size_t>(1, FileBytes::kWindow / f.block_align);
  std::vector<uint8_t> piece(frames_per_piece * f.block_align);
  for (int64_t first = 0; first < count;) {
    const auto frames =
        static_cast<size_t>(std::min<int64_t>(count - first, static_cast<int64_t>(frames_per_piece)));
    const size_t wanted = frames * f.block_align;
    size_t got = 0;
    std::string why;
    if (!bytes.At(layout.data + static_cast<uint64_t>(first) * f.block_align, piece.data(), wanted, got,
                  why)) {
      error = name + ": " + kReadFailed + why;
      return false;
    }
    if (got < wanted) {
      error = name + ": " + kReadFailed + "the file ended before its last frame";
      return false;
    }
    for (size_t c = 0; c < out.size(); ++c) {
      if (out[c] == nullptr) continue;
      float* to = out[c] + static_cast<size_t>(first) * stride;
      const uint8_t* from = piece.data() + c * width;
      for (size_t i = 0; i < frames; ++i) to[i * stride] = Sample(f, from + i * f.block_align);
    }
    first += static_cast<int64_t>(frames);
  }
  return true;
}

bool ReadAll(Bytes& bytes, const std::string& name, WavData& data, std::string& error) {
  Layout layout;
  if (!Walk(bytes, name, layout, error)) return false;
  data.sample_rate = static_cast<int32_t>(layout.format.rate);
  data.channels = layout.format.channels;
  data.frames = static_cast<int64_t>(layout.data_bytes / layout.format.block_align);
  data.samples.resize(static_cast<size_t>(data.frames) * static_cast<size_t>(data.channels));
  if (data.samples.empty()) return true;  // a data chunk of no whole frame: nothing to decode or point at
  std::vector<float*> out(static_cast<size_t>(data.channels));
  for (size_t c = 0; c < out.size(); ++c) out[c] = data.samples.data() + c;
  return Decode(bytes, layout, data.frames, out, out.size(), name, error);
}

// Opens `file` as a regular file; false with the message ReadWav gives.
bool OpenFile(const std::filesystem::path& file, const std::string& name, FileBytes& bytes,
              std::string& error) {
  std::string why;
  switch (bytes.file.Open(file, why)) {
    case FileRead::kRead:
      return true;
    case FileRead::kCannotOpen:
      error = name + ": cannot open the WAV file: " + why;
      return false;
    case FileRead::kNotAFile:
      error = name + ": not a file (a folder, device, pipe or socket); only files are read as WAV sources";
      return false;
    case FileRead::kFailed:
      break;
  }
  error = name + ": " + kReadFailed + why;
  return false;
}

}  // namespace

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error) {
  const std::string name = PathText(file);
  FileBytes bytes;
  return OpenFile(file, name, bytes, error) && ReadAll(bytes, name, data, error);
}

bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, WavData& data, std::string& error) {
  MemoryBytes memory(bytes, size);
  return ReadAll(memory, name, data, error);
}

struct WavReader::State {
  std::string name;
  FileBytes bytes;
  Layout layout;
};

WavReader::WavReader() = default;
WavReader::~WavReader() = default;

bool WavReader::Open(const std::filesystem::path& file, std::string& error) {
  state_ = std::make_unique<State>();
  state_->name = PathText(file);
  if (OpenFile(file, state_->name, state_->bytes, error) &&
      Walk(state_->bytes, state_->name, state_->layout, error)) {
    return true;
  }
  state_.reset();
  return false;
}

int32_t WavReader::SampleRate() const { return static_cast<int32_t>(state_->layout.format.rate); }
int32_t WavReader::Channels() const { return state_->layout.format.channels; }
int64_t WavReader::Frames() const {
  return static_cast<int64_t>(state_->layout.data_bytes / state_->layout.format.block_align);
}

bool WavReader::Read(int64_t count, const std::vector<float*>& out, std::string& error) {
  return Decode(state_->bytes, state_->layout, std::min(count, Frames()), out, 1, state_->name, error);
}

}  // namespace vk::host
