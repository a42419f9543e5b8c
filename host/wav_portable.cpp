/*
 * Reads and writes WAV files with plain C file calls and byte-by-byte header fields. Reading loads
 * the whole file into memory, walks its RIFF chunks to find the format and the samples, and only
 * then converts the samples to floats, so chunk order does not matter. Writing puts down a header
 * for zero frames first, appends raw float samples behind it while counting frames, and on Close
 * goes back to overwrite the header with the final sizes. That works because the header has the
 * same length both times.
 */
#include "host/wav_portable.h"

#include <cstdio>
#include <cstring>

namespace vk::host::portable {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xfffe;

// Fields are assembled byte by byte because WAV is little-endian and a chunk's fields may sit at
// unaligned addresses.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Owns the FILE. Close sets file_ to null, so the destructor closes it only if Close was not
// called, as when the first header cannot be written.
class FloatWavWriter : public WavWriter {
 public:
  FloatWavWriter(std::FILE* file, int32_t channels, int32_t sample_rate)
      : file_(file), channels_(channels), sample_rate_(sample_rate) {}
  ~FloatWavWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Runs at creation, with frames_ at 0, and again from Close with the final count. It leaves the
  // file position just behind the header, where the first Write continues.
  bool WriteHeader() {
    std::vector<uint8_t> h;
    const auto data_bytes = static_cast<uint32_t>(frames_ * channels_ * 4);  // Render keeps it below 4 GiB
    PutTag(h, "RIFF");
    // The RIFF size leaves out its own 8-byte tag and size: 4 for "WAVE", 26 for the fmt chunk, 12
    // for fact and 8 for the data header make 50 plus the samples.
    Put32(h, 4 + (8 + 18) + (8 + 4) + 8 + data_bytes);
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, 18);
    Put16(h, kFormatFloat);
    Put16(h, static_cast<uint16_t>(channels_));
    Put32(h, static_cast<uint32_t>(sample_rate_));
    Put32(h, static_cast<uint32_t>(sample_rate_) * static_cast<uint32_t>(channels_) * 4u);
    Put16(h, static_cast<uint16_t>(channels_ * 4));
    Put16(h, 32);
    // Size of the format extension: none follows, but the field itself brings the fmt body to 18
    // bytes.
    Put16(h, 0);
    PutTag(h, "fact");  // non-PCM formats carry the frame count
    Put32(h, 4);
    Put32(h, static_cast<uint32_t>(frames_));
    PutTag(h, "data");
    Put32(h, data_bytes);
    return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }

  bool Write(const float* interleaved, int64_t frames) override {
    if (file_ == nullptr) return false;
    const size_t count = static_cast<size_t>(frames * channels_);
    // Samples are stored little-endian: the byte order of both targets.
    if (std::fwrite(interleaved, sizeof(float), count, file_) != count) return false;
    // Counted only after a complete write, since the final header takes its sizes from this.
    frames_ += frames;
    return true;
  }

  bool Close() override {
    if (file_ == nullptr) return false;
    const bool header = WriteHeader();
    // The file is closed even if the header failed. fclose also flushes buffered samples, so its
    // result counts towards success.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return header && closed;
  }

 private:
  std::FILE* file_;
  int32_t channels_;
  int32_t sample_rate_;
  int64_t frames_ = 0;
};

std::FILE* Open(const std::filesystem::path& file, bool write) {
#if defined(_WIN32)
  return _wfopen(file.wstring().c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(file.c_str(), write ? "wb" : "rb");
#endif
}

}  // namespace

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error) {
  const std::string name = file.string();
  std::FILE* f = Open(file, false);
  if (f == nullptr) {
    error = name + ": cannot open the WAV file";
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);

  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = name + ": not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  const uint8_t* samples = nullptr;
  size_t sample_bytes = 0;
  // Chunks start after the 12-byte RIFF/WAVE header; each needs at least its 8-byte tag and size
  // to be looked at.
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const uint8_t* header = bytes.data() + pos;
    const size_t size = U32(header + 4);
    // The declared size is capped at the bytes really present, so the fields and samples below
    // stay inside the buffer.
    const size_t available = std::min(size, bytes.size() - pos - 8);
    if (std::memcmp(header, "fmt ", 4) == 0 && available >= 16) {
      format = U16(header + 8);
      channels = U16(header + 10);
      rate = U32(header + 12);
      bits = U16(header + 22);
      // An extensible header keeps the real format code in the first two bytes of its sub-format
      // GUID, 24 bytes into the chunk body.
      if (format == kFormatExtensible && available >= 26)
        format = U16(header + 8 + 24);  // the sub-format GUID
    } else if (std::memcmp(header, "data", 4) == 0) {
      samples = header + 8;
      sample_bytes = available;  // a truncated file keeps what it holds
    }
    // A size past the end (a truncated or hostile file) ends the walk; adding it to pos could wrap on
    // 32-bit builds and walk forever.
    if (size >= bytes.size() - pos - 8) break;
    // Chunks are padded to an even length and the size leaves the pad byte out: a size of 5
    // advances pos by 14.
    pos += 8 + size + (size & 1);
  }
  const bool supported = (format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32)) ||
                         (format == kFormatFloat && bits == 32);
  // Zero channels must be refused here, as the frame count below divides by width * channels.
  if (channels == 0 || rate == 0 || !supported) {
    error = name + ": unsupported WAV format (format " + std::to_string(format) + ", " +
            std::to_string(bits) + " bits, " + std::to_string(channels) +
            " channels); PCM 16/24/32 and float 32 are read";
    return false;
  }
  if (samples == nullptr) {
    error = name + ": the WAV file has no data chunk";
    return false;
  }
  const size_t width = bits / 8;
  data.sample_rate = static_cast<int32_t>(rate);
  data.channels = channels;
  // The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames, and the
  // last 2 bytes are ignored.
  data.frames = static_cast<int64_t>(sample_bytes / (width * channels));
  data.samples.resize(static_cast<size_t>(data.frames) * channels);
  for (size_t i = 0; i < data.samples.size(); ++i) {
    const uint8_t* p = samples + i * width;
    float value = 0.0f;
    if (format == kFormatFloat) {
      // Copied rather than read through a float pointer, because p need not be aligned for a
      // float.
      std::memcpy(&value, p, 4);
    } else if (bits == 16) {
      value = static_cast<float>(static_cast<int16_t>(U16(p))) / 32768.0f;
    } else if (bits == 24) {
      // The three bytes go into the top of a 32-bit word, so that shifting back down by 8 extends
      // the sign: bytes 00 00 80 become 0x80000000, then -8388608, which scales to -1.0.
      const int32_t v =
          static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                               (static_cast<uint32_t>(p[2]) << 24)) >>
          8;
      value = static_cast<float>(v) / 8388608.0f;
    } else {
      // Divided as a double, since a float cannot hold every 32-bit integer exactly; rounding
      // happens once, at the end.
      value = static_cast<float>(static_cast<double>(static_cast<int32_t>(U32(p))) / 2147483648.0);
    }
    data.samples[i] = value;
  }
  return true;
}

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  std::FILE* f = Open(file, true);
  if (f == nullptr) {
    error = file.string() + ": cannot create the file";
    return nullptr;
  }
  auto writer = std::make_unique<FloatWavWriter>(f, channels, sample_rate);
  // Reserves the header's space ahead of the samples and reports an unwritable file right away. On
  // failure the writer's destructor closes the file.
  if (!writer->WriteHeader()) {
    error = file.string() + ": cannot write the file";
    return nullptr;
  }
  return writer;
}

}  // namespace vk::host::portable
