/*
 * Runs the command line inside the test process and gives tests a throwaway folder to work in,
 * along with WAV helpers. A test typically writes a patch into its folder, runs a command on it,
 * then reads the rendered channel back or checks the file's header. The folder lives as long as
 * its ScratchDir object, so results must be read before that goes. The WAV builder and the header
 * check share the little-endian helpers between them.
 */
#include "tests/host/host_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/cli.h"
#include "host/io/wav_file.h"
#include "host/path_text.h"
#include "tests/support/unique_folder.h"

namespace vk::test {

CliResult RunVoltkit(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = host::RunCli(args, out, err);
  return CliResult{status, out.str(), err.str()};
}

ScratchDir::ScratchDir() : path_(MakeUniqueFolder("voltkit-test")) {}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A name may include a subfolder, but that must exist already, since opening a stream creates no
// folders. The temporary stream closes at the end of its statement, so the file is complete when
// its path is returned.
std::filesystem::path ScratchDir::Write(const std::string& name, const std::string& text) const {
  const std::filesystem::path file = path_ / host::PathFromUtf8(name);
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::filesystem::path ScratchDir::CopyPatch(const std::filesystem::path& patch) const {
  std::ifstream in(patch, std::ios::binary);
  EXPECT_TRUE(in) << patch.string();
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // Drops a line whose first text is the "prepare" key, so its whole value must stand on that
    // line. Blank lines go too, as both searches then give npos.
    if (line.find_first_not_of(' ') != line.find("\"prepare\":")) text += line + '\n';
  }
  const std::filesystem::path copy = path_ / patch.filename();
  std::ofstream(copy, std::ios::binary) << text;
  return copy;
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(host::PathText(entry.path().filename()));
  // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> ReadChannel(const std::filesystem::path& file, int channel) {
  host::WavData wav;
  std::string error;
  if (!host::ReadWav(file, wav, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  if (channel >= wav.channels) {
    ADD_FAILURE() << file << " has " << wav.channels << " channels";
    return {};
  }
  std::vector<float> samples(static_cast<size_t>(wav.frames));
  for (int64_t f = 0; f < wav.frames; ++f) {
    // Samples are interleaved by frame: in a stereo file, frame 2 of channel 1 is at 2 * 2 + 1 =
    // 5.
    samples[static_cast<size_t>(f)] = wav.samples[static_cast<size_t>(f * wav.channels + channel)];
  }
  return samples;
}

namespace {

void Put32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
}
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
uint32_t Get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 10 02 00 00 gives 0x210. The uint8_t cast stops a negative
  // char from sign-extending over the higher bits.
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(k)]);
  return v;
}

}  // namespace

std::string FloatWav(const std::vector<float>& samples, int channels, int32_t sample_rate) {
  std::string fmt;
  Put16(fmt, 3);
  Put16(fmt, static_cast<uint16_t>(channels));
  Put32(fmt, static_cast<uint32_t>(sample_rate));
  Put32(fmt, static_cast<uint32_t>(sample_rate * channels * 4));
  Put16(fmt, static_cast<uint16_t>(channels * 4));
  Put16(fmt, 32);
  std::string data(samples.size() * 4, '\0');
  std::memcpy(data.data(), samples.data(), data.size());  // little-endian on both targets
  std::string wav = "RIFF";
  // Counts everything after the size field itself: two samples make 4 + 8 + 16 + 8 + 8 = 44, in a
  // file of 52 bytes.
  Put32(wav, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  wav += "WAVEfmt ";
  Put32(wav, static_cast<uint32_t>(fmt.size()));
  wav += fmt + "data";
  Put32(wav, static_cast<uint32_t>(data.size()));
  return wav + data;
}

testing::AssertionResult FloatWavHeaderAgrees(const std::filesystem::path& file, int64_t frames,
                                              int channels) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return testing::AssertionFailure() << file << " is no RIFF/WAVE file";
  if (Get32(bytes, 4) != bytes.size() - 8)
    return testing::AssertionFailure()
           << "RIFF size " << Get32(bytes, 4) << ", file size less 8 " << bytes.size() - 8;
  bool fact = false, data = false;
  size_t at = 12;
  // Odd-sized chunks are followed by a pad byte their size leaves out: a 5-byte body advances 8 +
  // 5 + 1 = 14.
  for (; at + 8 <= bytes.size(); at += 8 + Get32(bytes, at + 4) + (Get32(bytes, at + 4) & 1)) {
    const std::string tag = bytes.substr(at, 4);
    const uint32_t size = Get32(bytes, at + 4);
    if (tag == "fact") {
      fact = true;
      if (size != 4 || Get32(bytes, at + 8) != frames)
        return testing::AssertionFailure() << "fact chunk of " << size << " bytes holds "
                                           << Get32(bytes, at + 8) << ", not the " << frames << " frames";
    }
    if (tag == "data") {
      data = true;
      if (size != frames * channels * 4)
        return testing::AssertionFailure()
               << "data chunk of " << size << " bytes, not " << frames * channels * 4;
    }
  }
  // The walk must land exactly on the file's end; stray bytes or an overlong chunk size miss it.
  if (at != bytes.size())
    return testing::AssertionFailure() << "the chunks end at " << at << ", the file at " << bytes.size();
  if (!fact || !data) return testing::AssertionFailure() << "no " << (fact ? "data" : "fact") << " chunk";
  return testing::AssertionSuccess();
}

}  // namespace vk::test
