// The WAV files a patch's wav source reads, crafted byte by byte: the same files are accepted with the
// same samples, or refused with the same text, on every build.
#include <gtest/gtest.h>

#include <cstring>

#include "host/path_text.h"
#include "tests/host/host_fixture.h"

namespace vk::test {
namespace {

// Shifts pick the bytes, low byte first, so the result does not depend on the byte order of the
// machine running the test: 0x4000 gives 00 40. The braces build the string from two chars, so a
// zero byte is kept instead of ending it.
std::string U16(uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
// Low half first, as WAV stores it: 44100 is 0xac44 and becomes 44 ac 00 00.
std::string U32(uint32_t v) { return U16(v & 0xffff) + U16(v >> 16); }
// The size counts the body alone, and no pad byte follows an odd body. A case that puts another
// chunk after an odd one has to add the zero itself, as OtherChunksSkipped does after its 3-byte
// LIST body.
std::string Chunk(const std::string& tag, const std::string& body) {
  return tag + U32(static_cast<uint32_t>(body.size())) + body;
}
// The 4 added to the size is the WAVE tag, which RIFF counts as part of its contents; the RIFF tag
// and the size field are not counted.
std::string Riff(const std::string& chunks) {
  return "RIFF" + U32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// A plain fmt chunk at 44100 Hz; the block align follows from the bits unless given.
std::string Fmt(uint16_t code, uint16_t channels, uint16_t bits, int block_align = -1) {
  // Bits are rounded up to whole bytes, so 12 bits in one channel give (12 + 7) / 8 = 2 bytes a
  // frame. The default is -1 and not 0, which leaves every value from 0 up free for a case that
  // wants a wrong align.
  const auto align = static_cast<uint16_t>(block_align >= 0 ? block_align : channels * ((bits + 7) / 8));
  return Chunk("fmt ", U16(code) + U16(channels) + U32(44100) + U32(44100u * align) + U16(align) + U16(bits));
}
// An extensible fmt chunk whose sub-format is `code`; `tail` is the GUID after the code.
std::string Extensible(uint16_t code, uint16_t channels, uint16_t bits,
                       const std::string& tail = std::string("\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71",
                                                             14)) {
  // Here bits / 8 rounds down, so bits must be a multiple of 8; the cases pass 16, 24 and 32.
  const auto align = static_cast<uint16_t>(channels * (bits / 8));
  // The 22 is the number of bytes after it: 2 for the valid bits, 4 for the channel mask, 2 for
  // the code and 14 for the tail. A tail of another length would make that count wrong.
  return Chunk("fmt ", U16(0xfffe) + U16(channels) + U32(44100) + U32(44100u * align) + U16(align) +
                           U16(bits) + U16(22) + U16(bits) + U32(0) + U16(code) + tail);
}
std::string Data(const std::string& bytes) { return Chunk("data", bytes); }
// Copies the float as it lies in memory, so these bytes match the file's order only on a
// little-endian machine, unlike U16 and U32.
std::string Float32(float f) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &f, 4);
  return bytes;
}
std::string Float64(double d) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &d, 8);
  return bytes;
}

struct Accepted {
  const char* name;
  std::string file;
  std::vector<float> samples;  // of channel 0
};

// The message is the part after the file's path; the test puts the patch name, source index and
// path in front of it.
struct Refused {
  const char* name;
  std::string file;
  std::string message;
};

class WavFormats : public ::testing::Test {
 protected:
  // Renders the file through a Host Probe that copies its input; answers the status and fills `out`.
  CliResult Render(const std::string& wav, size_t frames, std::vector<float>& out) {
    // Every call overwrites in.wav and patch.json in the same folder, so the cases of one test
    // must run one after another. The patch names the WAV file without a folder, and both are
    // written side by side.
    dir_.Write("in.wav", wav);
    const auto patch = dir_.Write("patch.json", R"({"frames": )" + std::to_string(frames) + R"(,
        "modules": [{"id": "p", "module": "host_probe", "pins": {"Level": 0}}],
        "sources": [{"to": "p:In", "signal": "wav", "file": "in.wav"}], "record": {"out.wav": ["p:Out"]}})");
    const CliResult r = RunVoltkit({"render", host::PathText(patch), "--out", host::PathText(dir_.Path()),
                                    "--modules", VK_HOST_FIXTURES});
    // On a failed run out stays as the caller passed it, so the status has to be checked before
    // the samples are.
    if (r.status == 0) out = ReadChannel(dir_.Path() / "out.wav");
    return r;
  }
  ScratchDir dir_;
};

TEST_F(WavFormats, EveryDocumentedFormatReadsTheSameSamples) {
  // Strings with zero bytes carry an explicit length, or the literal would end at the first zero.
  // Expected values are the stored number over full scale: 8-bit 0xff is (255 - 128) / 128 =
  // 127/128, and the 24-bit bytes 00 00 40 are 0x400000 / 0x800000 = 0.5. CutShort claims 100 data
  // bytes but has 5, which make two 16-bit frames and one byte that is dropped.
  const std::vector<Accepted> cases{
      {"Pcm8IsUnsigned",
       Riff(Fmt(1, 1, 8) + Data(std::string("\x00\x80\xff\x40", 4))),
       {-1.0f, 0.0f, 127.0f / 128.0f, -0.5f}},
      {"Pcm12InTwoBytes",
       Riff(Fmt(1, 1, 12) + Data(U16(0x7ff0) + U16(0x8000))),
       {32752.0f / 32768.0f, -1.0f}},
      {"Pcm16", Riff(Fmt(1, 1, 16) + Data(U16(0x8000) + U16(0x4000))), {-1.0f, 0.5f}},
      {"Pcm24", Riff(Fmt(1, 1, 24) + Data(std::string("\x00\x00\x40\x00\x00\xc0", 6))), {0.5f, -0.5f}},
      {"Pcm32", Riff(Fmt(1, 1, 32) + Data(U32(0x40000000) + U32(0x80000000))), {0.5f, -1.0f}},
      {"Float32", Riff(Fmt(3, 1, 32) + Data(Float32(0.75f) + Float32(-2.0f))), {0.75f, -2.0f}},
      {"Float64", Riff(Fmt(3, 1, 64) + Data(Float64(-0.125) + Float64(0.1))), {-0.125f, 0.1f}},
      {"Alaw",
       Riff(Fmt(6, 1, 8) + Data(std::string("\xd5\x55\xaa", 3))),
       {8.0f / 32768, -8.0f / 32768, 32256.0f / 32768}},
      {"Mulaw",
       Riff(Fmt(7, 1, 8) + Data(std::string("\xff\x00\x80", 3))),
       {0.0f, -32124.0f / 32768, 32124.0f / 32768}},
      {"ExtensiblePcm24", Riff(Extensible(1, 1, 24) + Data(std::string("\x00\x00\x40", 3))), {0.5f}},
      {"ExtensibleFloat", Riff(Extensible(3, 1, 32) + Data(Float32(0.25f))), {0.25f}},
      {"StereoTakesChannel0",
       Riff(Fmt(1, 2, 16) + Data(U16(0x4000) + U16(0x8000) + U16(0x2000) + U16(0x1000))),
       {0.5f, 0.25f}},
      {"OtherChunksSkipped",
       Riff(Chunk("LIST", "odd") + std::string(1, '\0') + Fmt(1, 1, 16) + Chunk("fact", U32(1)) +
            Data(U16(0x4000))),
       {0.5f}},
      // A data chunk whose size runs past the file keeps its whole frames.
      {"CutShort",
       Riff(Fmt(1, 1, 16) + "data" + U32(100) + U16(0x4000) + U16(0x2000) + "\x01"),
       {0.5f, 0.25f}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    // One frame more than the file holds is rendered, so the last sample shows what the source
    // gives after its end.
    const CliResult r = Render(c.file, c.samples.size() + 1, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // An assertion that stops the test, because the loop below indexes out by the expected count.
    ASSERT_EQ(out.size(), c.samples.size() + 1);
    // Compared exactly, with no tolerance: a decoder that scales by 32767 instead of 32768 would
    // fail here.
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(out[i], c.samples[i]) << "sample " << i;
    EXPECT_EQ(out.back(), 0.0f) << "silent past the file's end";
  }
}

TEST_F(WavFormats, EveryOtherFileIsRefusedWithTheSameText) {
  const std::string pcm = Fmt(1, 1, 16);
  // Each file departs from a readable one in its own way. BigEndianRiff swaps only the first four
  // bytes, FmtCutShort stops after 8 bytes of fmt, before the byte rate, and WrongBlockAlign gives
  // 2 where two 16-bit channels take 4. NoFmt expects the same text as DataBeforeFmt, since the
  // data chunk is met first in both.
  const std::vector<Refused> cases{
      {"Empty", "", "not a WAV file (no RIFF/WAVE header)"},
      {"BigEndianRiff", "RIFX" + Riff(pcm).substr(4), "not a WAV file (no RIFF/WAVE header)"},
      {"DataBeforeFmt", Riff(Data(U16(1)) + pcm), "the WAV file's data chunk comes before its fmt chunk"},
      {"TwoDataChunks", Riff(pcm + Data(U16(1)) + Data(U16(2))), "the WAV file has two data chunks"},
      {"TwoFmtChunks", Riff(pcm + pcm + Data(U16(1))), "the WAV file has two fmt chunks"},
      {"NoFmt", Riff(Data(U16(1))), "the WAV file's data chunk comes before its fmt chunk"},
      {"NoData", Riff(pcm), "the WAV file has no data chunk"},
      {"FmtCutShort", Riff(Chunk("fmt ", U16(1) + U16(1) + U32(44100))),
       "the WAV file's fmt chunk is cut short"},
      {"TooManyChannels", Riff(Fmt(1, 2000, 16) + Data(U16(1))),
       "unsupported WAV format: 2000 channels; 1 to 1024 are read"},
      {"NoChannels", Riff(Fmt(1, 0, 16) + Data(U16(1))),
       "unsupported WAV format: 0 channels; 1 to 1024 are read"},
      {"Adpcm", Riff(Fmt(2, 1, 4, 1) + Data(U16(1))),
       "unsupported WAV format: format 2 with 4 bits is not read"},
      {"Pcm4", Riff(Fmt(1, 1, 4) + Data(U16(1))), "unsupported WAV format: format 1 with 4 bits is not read"},
      {"Float16", Riff(Fmt(3, 1, 16) + Data(U16(1))),
       "unsupported WAV format: format 3 with 16 bits is not read"},
      {"WrongBlockAlign", Riff(Fmt(1, 2, 16, 2) + Data(U32(1))),
       "unsupported WAV format: a block align of 2 bytes for 2 channels of 16 bits"},
      {"UnknownSubFormat", Riff(Extensible(1, 1, 16, std::string(14, 'x')) + Data(U16(1))),
       "the WAV file's extensible format has a sub-format that is not read"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    const CliResult r = Render(c.file, 4, out);
    EXPECT_EQ(r.status, 2);
    // Searches for the whole prefix too, so the error must lead the user to the patch, the source
    // entry and the file.
    EXPECT_NE(
        r.err.find("patch.json: sources[0]: " + host::PathText(dir_.Path() / "in.wav") + ": " + c.message),
        std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace vk::test
