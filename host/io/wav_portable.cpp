/*
 * Writes 32-bit float WAV files through stdio. Creating a writer opens the file and puts down a
 * header for zero frames, which reserves its place; Write then appends samples and counts frames,
 * and Close goes back to write the header again with the final count. Both headers have the same
 * 58 bytes, so the second covers the first without touching a sample. Until Close has run, the
 * header still says the file is empty.
 */
#include "host/io/wav_portable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/path_text.h"

namespace vk::host::portable {
namespace {

constexpr uint16_t kFormatFloat = 3;

// Low byte first, as RIFF wants it, whatever the byte order of the machine.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

class FloatWavWriter : public WavWriter {
 public:
  FloatWavWriter(std::FILE* file, int32_t channels, int32_t sample_rate)
      : file_(file), channels_(channels), sample_rate_(sample_rate) {}
  ~FloatWavWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Leaves the file position just behind the header, where the first Write carries on. It moves
  // the position there from anywhere, so after samples have been written it may only be followed
  // by closing.
  bool WriteHeader() {
    std::vector<uint8_t> h;
    const auto data_bytes = static_cast<uint32_t>(frames_ * channels_ * 4);  // Render keeps it below 4 GiB
    PutTag(h, "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file. With 100 stereo frames, data_bytes
    // is 800, this field 850 and the whole file 858 bytes.
    Put32(h, 4 + (8 + 18) + (8 + 4) + 8 + data_bytes);
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, 18);
    Put16(h, kFormatFloat);
    Put16(h, static_cast<uint16_t>(channels_));
    Put32(h, static_cast<uint32_t>(sample_rate_));
    // Bytes per second, then bytes per frame: 48000 Hz in stereo gives 384000 and 8.
    Put32(h, static_cast<uint32_t>(sample_rate_) * static_cast<uint32_t>(channels_) * 4u);
    Put16(h, static_cast<uint16_t>(channels_ * 4));
    Put16(h, 32);
    // The size of the format extension: none follows, but the field itself makes the chunk 18
    // bytes instead of 16.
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
    // Counted only after the whole block was taken, so the final header does not promise frames of
    // a failed block.
    frames_ += frames;
    return true;
  }

  bool Close() override {
    if (file_ == nullptr) return false;
    const bool header = WriteHeader();
    // Closed even when the header failed, so the handle is not leaked. fclose also flushes what
    // stdio still buffers, so a full disk may show only here.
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

}  // namespace

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  std::FILE* f = OpenFile(file, "wb");
  if (f == nullptr) {
    error = "cannot create the WAV file: " + std::generic_category().message(errno);
    return nullptr;
  }
  auto writer = std::make_unique<FloatWavWriter>(f, channels, sample_rate);
  if (!writer->WriteHeader()) {
    // The message is built while the writer still lives: its destructor closes the file, which
    // could change errno.
    error = "cannot write the WAV file: " + std::generic_category().message(errno);
    return nullptr;
  }
  return writer;
}

}  // namespace vk::host::portable
