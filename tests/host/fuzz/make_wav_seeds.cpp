// Writes the WAV reader fuzz target's seed files into the folder given: one small file for every format
// the reader takes (PCM of 8, 16, 24 and 32 bits, PCM narrower than its container, float of 32 and 64
// bits, A-law, mu-law, the extensible header), and the shapes it must refuse or cut short (a chunk
// before fmt, an odd-sized chunk, a data chunk cut short, a size past the end, two fmt chunks).
// Run by scripts/make-fuzz-corpus.sh.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
void Chunk(Bytes& b, const char* id, const Bytes& body, int64_t size = -1) {
  b.insert(b.end(), id, id + 4);
  Put32(b, size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(size));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) b.push_back(0);
}
Bytes Fmt(uint16_t code, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false) {
  const uint16_t align = static_cast<uint16_t>((bits + 7) / 8 * channels);
  Bytes f;
  Put16(f, extensible ? 0xfffe : code);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * align);
  Put16(f, align);
  Put16(f, bits);
  if (extensible) {
    Put16(f, 22);
    Put16(f, bits);
    Put32(f, 3);
    Put16(f, code);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    f.insert(f.end(), tail, tail + 14);
  }
  return f;
}
Bytes Data(size_t bytes) {
  Bytes d;
  for (size_t i = 0; i < bytes; ++i) d.push_back(static_cast<uint8_t>(i * 37 + 11));
  return d;
}
Bytes Riff(const Bytes& chunks) {
  Bytes b{'R', 'I', 'F', 'F'};
  Put32(b, static_cast<uint32_t>(chunks.size() + 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
Bytes Wav(const Bytes& fmt, const Bytes& data) {
  Bytes chunks;
  Chunk(chunks, "fmt ", fmt);
  Chunk(chunks, "data", data);
  return Riff(chunks);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_wav_seeds FOLDER\n");
    return 2;
  }
  struct Seed {
    const char* name;
    Bytes bytes;
  };
  std::vector<Seed> seeds = {
      {"pcm8_mono", Wav(Fmt(1, 1, 8000, 8), Data(32))},
      {"pcm16_stereo", Wav(Fmt(1, 2, 44100, 16), Data(64))},
      {"pcm20_in_24", Wav(Fmt(1, 1, 48000, 20), Data(48))},
      {"pcm24_stereo", Wav(Fmt(1, 2, 96000, 24), Data(60))},
      {"pcm32_mono", Wav(Fmt(1, 1, 192000, 32), Data(64))},
      {"float32_stereo", Wav(Fmt(3, 2, 44100, 32), Data(64))},
      {"float64_mono", Wav(Fmt(3, 1, 44100, 64), Data(64))},
      {"alaw", Wav(Fmt(6, 1, 8000, 8), Data(31))},
      {"mulaw", Wav(Fmt(7, 2, 8000, 8), Data(30))},
      {"extensible_pcm24", Wav(Fmt(1, 4, 48000, 24, true), Data(48))},
      {"extensible_float", Wav(Fmt(3, 1, 48000, 32, true), Data(32))},
      {"many_channels", Wav(Fmt(1, 1024, 8000, 8), Data(2048))},
  };
  {
    Bytes chunks;
    Chunk(chunks, "LIST", Data(7));  // odd size: padded
    Chunk(chunks, "fmt ", Fmt(1, 1, 22050, 16));
    Chunk(chunks, "cue ", Data(12));
    Chunk(chunks, "data", Data(40));
    seeds.push_back({"other_chunks", Riff(chunks)});
  }
  {
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, 2, 44100, 16));
    Chunk(chunks, "data", Data(16), 0x7fffffff);  // a size past the end: cut short
    seeds.push_back({"data_cut_short", Riff(chunks)});
  }
  {
    Bytes chunks;
    Chunk(chunks, "data", Data(16));
    Chunk(chunks, "fmt ", Fmt(1, 1, 44100, 16));
    seeds.push_back({"data_before_fmt", Riff(chunks)});
  }
  {
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, 1, 44100, 16));
    Chunk(chunks, "fmt ", Fmt(3, 1, 44100, 32));
    Chunk(chunks, "data", Data(16));
    seeds.push_back({"two_fmt", Riff(chunks)});
  }
  for (const Seed& s : seeds) {
    const std::string path = std::string(argv[1]) + "/" + s.name + ".wav";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "make_wav_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
