// Our own WAV reader and writer against libsndfile: files libsndfile writes in every format we read
// come back the same through ours, and the float files ours writes read the same through libsndfile.
#include "host/io/wav_portable.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "host/io/wav_file.h"
#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

// Three channels of distinct ramps between -1 and 1, ending on full scale negative.
std::vector<float> TestSignal(int64_t frames, int channels) {
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // Samples are interleaved, so frame f of channel c sits at f * channels + c. Channel c runs
      // at c + 1 times the base frequency, so swapped or shifted channels cannot compare equal.
      // The 0.9 amplitude plus the 0.1 offset on the last frame keeps every value within -1 to 1,
      // which the integer formats need to avoid clipping.
      samples[static_cast<size_t>(f * channels + c)] = static_cast<float>(
          std::sin(0.01 * static_cast<double>(f) * (c + 1)) * 0.9 - (f == frames - 1 ? 0.1 : 0.0));
    }
  }
  return samples;
}

TEST(WavPortable, ReadsWhatLibsndfileWritesInEveryFormat) {
  ScratchDir dir;
  constexpr int64_t kFrames = 1000;
  constexpr int kChannels = 3;
  const std::vector<float> signal = TestSignal(kFrames, kChannels);
  for (int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
    for (int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                       SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_ALAW, SF_FORMAT_ULAW}) {
      SCOPED_TRACE(container | format);
      // The combined format number names the file, so each combination gets its own.
      const std::filesystem::path file = dir.Path() / (std::to_string(container | format) + ".wav");
      SF_INFO info{};
      info.samplerate = 48000;
      info.channels = kChannels;
      info.format = container | format;
      if (!sf_format_check(&info)) continue;  // a combination libsndfile does not write
      SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
      ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
      sf_writef_float(out, signal.data(), kFrames);
      // Closing completes the header and flushes the data, so it must come before either reader
      // opens the file.
      sf_close(out);

      SF_INFO read_info{};
      SNDFILE* in = sf_open(file.c_str(), SFM_READ, &read_info);
      // The reference is libsndfile's own decoding, not `signal`: 8-bit, A-law and the like lose
      // precision, so the original samples would not come back.
      std::vector<float> expected(static_cast<size_t>(kFrames * kChannels));
      sf_readf_float(in, expected.data(), kFrames);
      sf_close(in);

      host::WavData ours;
      std::string error;
      ASSERT_TRUE(host::ReadWav(file, ours, error)) << error;
      EXPECT_EQ(ours.sample_rate, 48000);
      EXPECT_EQ(ours.channels, kChannels);
      ASSERT_EQ(ours.frames, kFrames);
      // Exact equality with no tolerance: our reader must scale and round integer and companded
      // samples just as libsndfile does.
      EXPECT_EQ(ours.samples, expected);
    }
  }
}

TEST(WavPortable, WritesFloatFilesLibsndfileReadsBack) {
  ScratchDir dir;
  const std::filesystem::path file = dir.Path() / "ours.wav";
  const std::vector<float> signal = TestSignal(777, 2);
  std::string error;
  auto writer = host::portable::CreateWavWriter(file, 2, 44100, error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_TRUE(writer->Write(signal.data(), 700));  // in two writes, as the host writes blocks
  // Write counts frames while the pointer moves in samples: 700 frames of 2 channels end at sample
  // 1400, and 77 more make 777.
  ASSERT_TRUE(writer->Write(signal.data() + 1400, 77));
  ASSERT_TRUE(writer->Close());

  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  ASSERT_EQ(info.frames, 777);
  std::vector<float> back(777 * 2);
  sf_readf_float(in, back.data(), 777);
  sf_close(in);
  // Float samples go in and out without conversion, so here the original signal itself is the
  // reference.
  EXPECT_EQ(back, signal);
  EXPECT_TRUE(FloatWavHeaderAgrees(file, 777, 2));  // what libsndfile tolerates, checked byte by byte
}

TEST(WavPortable, RefusesWhatItCannotRead) {
  ScratchDir dir;
  host::WavData wav;
  std::string error;
  EXPECT_FALSE(host::ReadWav(dir.Write("text.wav", "not a wav file at all"), wav, error));
  EXPECT_NE(error.find("not a WAV file"), std::string::npos) << error;
  EXPECT_FALSE(host::ReadWav(dir.Path() / "missing.wav", wav, error));
  // Searching for a substring leaves the scratch folder's path in front of the name free to vary,
  // while the system's reason must follow.
  EXPECT_NE(error.find("missing.wav: cannot open the WAV file: No such file or directory"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace vk::test
