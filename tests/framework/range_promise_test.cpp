// Every deliverable against the output range its page promises, in one table: its audio inputs fed
// full-scale noise (+-10 V), its stream controls swept across their range (steady, stepped every 100 ms,
// a new value every sample, a 4 Hz square between the ends, a 440 Hz sine across the range), every
// mode of its lists, at 8 kHz, 44.1 kHz and 192 kHz, the square for 10 s (long enough to see growth).
// Controls a module reads at their status events (the effects') are set by an event before every call
// of 64 samples instead, "every sample" then meaning every call.
// Every output sample is finite and within the promise; after a burst of NaN, infinite and huge values
// on every input the outputs are within the promise again from the stated recovery time on. A module
// without an audio output has its row too: the row says which test holds its values.
//
// A case whose fault another change mends is marked in the table with that reason: its excess is
// reported, not failed, and the test says so when the mark is no longer needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/host/reference_patches.h"
#include "tests/support/module_rig.h"

namespace vk::test {
namespace {

// A stream control swept within [low, high] volts (equal ends: held there).
struct Control {
  std::string pin;
  float low, high;
};
// A list pin stepped through these values (every one a case of its own).
struct Mode {
  std::string pin;
  std::vector<int> values;
};
// A float, integer or text pin set once before the run.
struct Setting {
  std::string pin;
  float value = 0.0f;
  std::string text{};
};
// |output| <= volts on the named output ("" for every output the row does not name).
struct Promise {
  std::string output;
  float volts;
};
// A case another change is mending: the mode values it covers, and why.
enum class Sweep { kSteady, kStepped, kEverySample, kSquare, kAudio };
struct Pending {
  std::map<std::string, int> modes;
  std::vector<Sweep> sweeps;  // empty: every sweep
  bool recovery;              // the recovery after the burst, in every sweep
  std::string reason;
};

struct Row {
  std::string file;  // the deliverable
  std::vector<std::string> signals{};
  std::vector<Control> controls{};
  std::vector<Mode> modes{};
  std::vector<Setting> settings{};
  std::vector<Promise> promises{};
  double recovery_s = 0.05;          // after the hostile burst ends
  bool recovery_in_samples = false;  // recovery_s counts 44.1 kHz samples (lengths fixed in samples)
  // The controls are read at their status events, not per sample (the effects): each is set by an event
  // before every call of kEventCall frames, its value the sweep's at the call's first sample.
  bool event_controls = false;
  std::string no_audio{};  // set for a module without an audio output: the test that holds its values
  std::vector<Pending> pending{};
  // Overrides of the promise by mode value, e.g. the band-pass noise's louder range.
  std::vector<std::pair<std::map<std::string, int>, Promise>> mode_promises{};
};

// Diagonal unity gains, and every source into target 1 as well: target 1 sums all sources.
std::string MatrixText(int size) {
  std::string items;
  int count = 0;
  char item[32];
  for (int t = 0; t < size; ++t) {
    for (int s = 0; s < size; ++s) {
      if (s != t && t != 0) continue;
      std::snprintf(item, sizeof item, "(%d,%d,100)", s, t);
      items += item;
      ++count;
    }
  }
  std::snprintf(item, sizeof item, "(%d,%d,%d)", size, size, count);
  return item + items;
}

std::vector<std::string> Numbered(const char* base, int count) {
  std::vector<std::string> names;
  char name[64];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(name, sizeof name, "%s %d", base, i);
    names.emplace_back(name);
  }
  return names;
}

std::vector<Row> Table() {
  std::vector<Row> rows;
  // Converters.
  rows.push_back({.file = "wnx_volts2hz",
                  .controls = {{"Volts", -10.0f, 10.0f}},
                  .promises = {{"Hertz", 14080.5f}}});  // 440 Hz x 2^5 at 10 V, as hertz / 10 in volts
  rows.push_back({.file = "wnx_m2gf", .no_audio = "tests/converters/midi2guifloat_test.cpp"});
  // Crossfaders: weights that sum to 1 while fades and pans stay within +-5 V.
  rows.push_back({.file = "Quadmix",
                  .signals = {"Input A", "Input B", "Input C", "Input D"},
                  .controls = {{"Pan A", -5, 5},
                               {"Pan B", -5, 5},
                               {"Pan C", -5, 5},
                               {"Pan D", -5, 5},
                               {"Y-Fade input", -5, 5},
                               {"X-Fade input", -5, 5}},
                  .promises = {{"", 10.0f}}});
  rows.push_back({.file = "QuadmixMono",
                  .signals = {"Input A", "Input B", "Input C", "Input D"},
                  .controls = {{"Y-Fade input", -5, 5}, {"X-Fade input", -5, 5}},
                  .promises = {{"", 10.0f}}});
  // Effects.
  rows.push_back({.file = "ZR_Phaser",
                  .signals = {"In"},
                  .controls = {{"Phaser Rate", 0, 10},
                               {"Phaser Depth", 0, 10},
                               {"Phaser Feedback", 0, 10},
                               {"Phaser Amount", 0, 10}},
                  .promises = {{"", 600.0f}},  // 26 to 53 x the input at full settings
                  .recovery_s = 0.5,
                  .event_controls = true});
  rows.push_back({.file = "ZR_Chorus",
                  .signals = {"In"},
                  .controls = {{"Chorus Rate", 0, 10},
                               {"Chorus Depth", 0, 10},
                               {"Chorus Delay", 0, 10},
                               {"Chorus Amount", 0, 10}},
                  .promises = {{"", 40.0f}},
                  .recovery_s = 0.5,
                  .event_controls = true});
  rows.push_back(
      {.file = "ZR_Reverb",
       .signals = {"In"},
       .controls = {{"Reverb Time", 0, 10}, {"Reverb Amount", 0, 10}},
       .promises = {{"", 300.0f}},  // the reference patch: 1.79 x; full-scale noise, long times: ~20 x
       .recovery_s = 10.0,
       .recovery_in_samples = true,
       .event_controls = true});
  // Filters.
  rows.push_back({.file = "YOX DBV",
                  .signals = {"Carrier", "Modulator"},
                  .controls = {{"Frequency", 0, 10}, {"Attack", 0, 10}, {"Decay", 0, 10}, {"Level", 0, 10}},
                  .modes = {{"Freeze", {0, 1}}, {"Freq offset", {1, 8}}},
                  .promises = {{"", 30.0f}},
                  .recovery_s = 2.0});
  rows.push_back({.file = "YOX AllPass",
                  .signals = {"Signal"},
                  .controls = {{"Pitch", 0, 10}, {"Resonance", 0, 10}},
                  .promises = {{"", 200.0f}},
                  .recovery_s = 0.5});
  rows.push_back({.file = "YOX Voccoder",
                  .signals = {"Carrier", "Modulator"},
                  .controls = {{"Frequency", 0, 10},
                               {"Separation", 0, 10},
                               {"Attack", 0, 10},
                               {"Decay", 0, 10},
                               {"Peak RMS", 0, 10}},
                  .modes = {{"Bands", {3, 127}}, {"Freeze", {0, 1}}},
                  .promises = {{"", 15000.0f}},
                  .recovery_s = 2.0});
  // Idle detection: the sleepers copy their input; the status shows 0 V or 10 V.
  rows.push_back({.file = "Plimbo Autosleeper",
                  .signals = {"Input"},
                  .settings = {{"Time (ms)", 100.0f}},
                  .promises = {{"", 10.0f}}});
  rows.push_back({.file = "Plimbo Autosleeper Stereo",
                  .signals = {"In L", "In R"},
                  .settings = {{"Time (ms)", 100.0f}},
                  .promises = {{"", 10.0f}}});
  rows.push_back({.file = "Plimbo Status", .signals = {"Signal"}, .promises = {{"", 10.0f}}});
  // Granulator: grains of the input under an envelope of at most 1; the latency in milliseconds as volts.
  rows.push_back({.file = "TQ_Granulator",
                  .signals = {"Input"},
                  .controls = {{"Pitch", 0, 10},
                               {"Grain Size (ms)", 0, 200},
                               {"Grain Rate (ms)", 0, 200},
                               {"Pitch Var", 0, 10},
                               {"Grain Size Var", 0, 10},
                               {"Grain Rate Var", 0, 10},
                               {"Phase Shift", 0, 10}},
                  .modes = {{"Envelope Type", {0, 1, 2, 3, 4, 5, 6}}, {"Gliss Allowance", {0, 7}}},
                  .settings = {{"Off/On", 1.0f}},
                  .promises = {{"Output", 10.0f}, {"Latency (ms)", 15000.0f}},
                  .recovery_s = 1.0});
  // Oscillator.
  Row tessel{
      .file = "TESSEL",
      .controls = {{"Pitch", 0, 10}, {"Pulse Width", -10, 10}, {"Sync", 0, 10}, {"Active", 10, 10}},
      .modes = {{"Waveform", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}, {"Freq Scale", {0, 1}}},
      .promises = {{"PhaseOut", 10.0f}}};
  // By waveform: the table families' peaks, the pulse-width waveforms' reach at +-10 V, the band-pass
  // noise at 7 x its steady RMS at the highest centre, the minBLEP waveforms with their step's overshoot
  // (the sawtooth's mean rising with the pitch: 28.9 V x f / f_s, +8.6 V at 9.9 V and 44.1 kHz, up to
  // about +35 V where the pitch passes the sample rate at 8 kHz; the square's edges, when "Pulse Width"
  // moves every sample, meeting within a sample and stacking their corrections to about 18 V).
  const std::pair<int, float> waveform_peaks[] = {
      {0, 5.1f}, {1, 5.1f}, {2, 5.1f},  {3, 10.1f},  {4, 7.6f},    {5, 10.1f}, {6, 5.1f},   {7, 6.6f},
      {8, 6.6f}, {9, 5.5f}, {10, 5.1f}, {11, 10.1f}, {12, 130.0f}, {13, 5.1f}, {14, 36.0f}, {15, 20.0f}};
  for (const auto& [waveform, volts] : waveform_peaks)
    tessel.mode_promises.push_back({{{"Waveform", waveform}}, {"Output", volts}});
  rows.push_back(tessel);
  // Matrix mixers: target 1 sums every source at 100 %, the others copy one.
  rows.push_back({.file = "TQ_Matrix16X16",
                  .signals = Numbered("Source", 16),
                  .settings = {{.pin = "Matrix Array In", .text = MatrixText(16)}},
                  .promises = {{"Target 1", 160.0f}, {"", 10.0f}}});
  rows.push_back({.file = "TQ_Matrix8X8",
                  .signals = Numbered("Source", 8),
                  .settings = {{.pin = "Matrix Array In", .text = MatrixText(8)}},
                  .promises = {{"Target 1", 80.0f}, {"", 10.0f}}});
  rows.push_back({.file = "TQ_MatrixInput", .no_audio = "tests/matrix/matrix_panel_test.cpp"});
  // Switch: each output is the input or 0.
  rows.push_back({.file = "wnx_simatrix",
                  .signals = {"Input"},
                  .settings = {{"GUI 2 DSP", 5.0f}},  // outputs 1 and 3 on
                  .promises = {{"", 10.0f}}});
  rows.push_back({.file = "JV_SliderLinker", .no_audio = "tests/sliderlink/slider_linker_test.cpp"});
  rows.push_back({.file = "TQ_TextList", .no_audio = "tests/textlist/text_list_test.cpp"});
  return rows;
}

const char* Name(Sweep s) {
  switch (s) {
    case Sweep::kSteady:
      return "steady";
    case Sweep::kStepped:
      return "stepped";
    case Sweep::kEverySample:
      return "every sample";
    case Sweep::kSquare:
      return "4 Hz square";
    case Sweep::kAudio:
      return "440 Hz sine";
  }
  return "";
}

// A hash of (seed, n) in [0, 1).
float Random(uint32_t seed, int64_t n) {
  uint32_t h = seed * 0x9e3779b9u ^ static_cast<uint32_t>(n) * 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) / 16777216.0f;
}

Signal SweepSignal(Sweep sweep, const Control& c, uint32_t seed, float rate) {
  const float low = c.low / 10.0f, span = (c.high - c.low) / 10.0f;
  switch (sweep) {
    case Sweep::kSteady:
      return [=](int64_t) { return low + span * Random(seed, 0); };
    case Sweep::kStepped:
      return [=](int64_t n) { return low + span * Random(seed, n / static_cast<int64_t>(rate * 0.1f)); };
    case Sweep::kEverySample:
      return [=](int64_t n) { return low + span * Random(seed, n); };
    case Sweep::kSquare:
      return [=](int64_t n) { return (n / static_cast<int64_t>(rate / 8.0f)) % 2 == 0 ? low : low + span; };
    case Sweep::kAudio:
      return [=](int64_t n) {
        return low +
               span * 0.5f * (1.0f + static_cast<float>(std::sin(6.283185307179586 * 440.0 * n / rate)));
      };
  }
  return {};
}

Signal Noise(uint32_t seed) {
  return [=](int64_t n) { return 2.0f * Random(seed, n) - 1.0f; };
}

Signal Hostile(uint32_t seed) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e30f,
                          -1e30f,
                          1e6f,
                          -3e4f,
                          1e-40f};
  return [=](int64_t n) { return values[(n / 64 + seed) % 8]; };
}

// The runs are shorter under the Windows build (it runs under Wine beside the rest of the suite).
#ifdef _WIN32
constexpr double kShort = 0.1, kLong = 2.0;
#else
constexpr double kShort = 0.5, kLong = 10.0;
#endif

constexpr int32_t kEventCall = 64;

struct Excess {
  std::string where;
  float value;
};

// Every combination of the row's list values.
std::vector<std::map<std::string, int>> Combinations(const Row& row) {
  std::vector<std::map<std::string, int>> out{{}};
  for (const Mode& m : row.modes) {
    std::vector<std::map<std::string, int>> next;
    for (const auto& c : out) {
      for (const int v : m.values) {
        auto d = c;
        d[m.pin] = v;
        next.push_back(d);
      }
    }
    out = next;
  }
  return out;
}

bool Covers(const std::map<std::string, int>& part, const std::map<std::string, int>& combination) {
  for (const auto& [pin, value] : part) {
    const auto found = combination.find(pin);
    if (found == combination.end() || found->second != value) return false;
  }
  return true;
}

std::string Describe(const std::map<std::string, int>& combination) {
  std::string text;
  char value[16];
  for (const auto& [pin, v] : combination) {
    std::snprintf(value, sizeof value, "%d", v);
    text.append("\"").append(pin).append("\" ").append(value).append(", ");
  }
  return text;
}

float Bound(const Row& row, const std::map<std::string, int>& combination, const std::string& output) {
  for (const auto& [part, promise] : row.mode_promises) {
    if (promise.output == output && Covers(part, combination)) return promise.volts;
  }
  float fallback = std::numeric_limits<float>::infinity();
  for (const Promise& p : row.promises) {
    if (p.output == output) return p.volts;
    if (p.output.empty()) fallback = p.volts;
  }
  return fallback;
}

// One case: the row in one mode combination, at one rate, under one sweep, then the hostile burst and the
// recovery. Answers the worst |output| / promise seen while the promise must hold, and where.
struct Judged {
  double worst = 0.0;  // largest |output| / promise (a non-finite output counts as infinity)
  std::string where;
};
struct Outcome {
  Judged sweep, recovery;
  std::map<std::string, float> peak;  // volts, by output
};

Outcome RunCase(const Row& row, const std::map<std::string, int>& combination, float rate, Sweep sweep,
                uint32_t seed) {
  Outcome outcome;
  ModuleRig rig(row.file, rate, 512);
  rig.call_through_sleep = true;
  for (const Setting& s : row.settings) {
    if (s.text.empty()) {
      rig.Set(s.pin, s.value, ST_STATIC);
    } else {
      rig.host().SetText(rig.Pin(s.pin), s.text.c_str());
      rig.SetStatus(s.pin, ST_STATIC);
    }
  }
  for (const auto& [pin, value] : combination) rig.Set(pin, static_cast<float>(value), ST_STATIC);
  std::vector<Signal> events;  // the event controls' sweeps, by control
  const auto ordinary = [&] {
    uint32_t k = seed;
    for (const std::string& pin : row.signals) rig.Feed(pin, Noise(++k));
    events.clear();
    for (const Control& c : row.controls) {
      if (row.event_controls) {
        events.push_back(SweepSignal(sweep, c, ++k, rate));
      } else {
        rig.Feed(c.pin, SweepSignal(sweep, c, ++k, rate));
      }
    }
  };
  ordinary();
  for (const std::string& pin : row.signals) rig.SetStatus(pin, ST_RUN);
  if (!row.event_controls) {
    for (const Control& c : row.controls) rig.SetStatus(c.pin, ST_RUN);
  }

  const auto check = [&](int64_t frames, const char* phase, Judged* judged) {
    while (frames > 0) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(frames, row.event_controls ? kEventCall : 4096));
      const int64_t start = rig.position();
      for (size_t c = 0; c < events.size(); ++c) rig.Set(row.controls[c].pin, 10.0f * events[c](start));
      const Recording r = rig.Run(n);
      for (const auto& [name, samples] : r.out) {
        const float bound = Bound(row, combination, name) / 10.0f;
        for (size_t i = 0; i < samples.size(); ++i) {
          const float x = samples[i];
          const double ratio =
              std::isfinite(x) ? std::fabs(x) / bound : std::numeric_limits<double>::infinity();
          if (judged == nullptr) continue;
          float& peak = outcome.peak[name];
          peak = std::max(peak,
                          std::isfinite(x) ? 10.0f * std::fabs(x) : std::numeric_limits<float>::infinity());
          if (ratio > judged->worst) {
            judged->worst = ratio;
            char text[160];
            std::snprintf(text, sizeof text, "%s, \"%s\" at sample %lld: %g V", phase, name.c_str(),
                          static_cast<long long>(start + static_cast<int64_t>(i)), 10.0 * x);
            judged->where = text;
          }
        }
      }
      frames -= n;
    }
  };
  const double seconds = sweep == Sweep::kSquare && rate == 44100.0f ? kLong : kShort;
  check(static_cast<int64_t>(seconds * rate), Name(sweep), &outcome.sweep);

  // The burst on every input, then the ordinary input again.
  uint32_t k = seed;
  for (const std::string& pin : row.signals) rig.Feed(pin, Hostile(++k));
  for (const Control& c : row.controls) {
    if (row.event_controls) {
      events[&c - row.controls.data()] = Hostile(++k);
    } else {
      rig.Feed(c.pin, Hostile(++k));
    }
  }
  check(2048, "burst", nullptr);
  ordinary();
  check(static_cast<int64_t>(row.recovery_s * (row.recovery_in_samples ? 44100.0 : rate)), "recovery",
        nullptr);
  check(static_cast<int64_t>(0.2 * rate), "after the recovery time", &outcome.recovery);
  return outcome;
}

class RangePromise : public ::testing::TestWithParam<Row> {};

TEST_P(RangePromise, OutputsStayWithinThePagesPromise) {
  const Row& row = GetParam();
  ModuleRig probe(row.file);
  if (!row.no_audio.empty()) {
    // No audio output to hold: the module's values are its own test's.
    EXPECT_TRUE(probe.AudioOutputs().empty()) << "give the row its signals and promises";
    return;
  }
  for (const std::string& out : probe.AudioOutputs()) {
    for (const auto& combination : Combinations(row))
      EXPECT_TRUE(std::isfinite(Bound(row, combination, out))) << "no promise for \"" << out << "\"";
  }
  const Sweep sweeps[] = {Sweep::kSteady, Sweep::kStepped, Sweep::kEverySample, Sweep::kSquare,
                          Sweep::kAudio};
  std::map<std::string, float> peaks;
  uint32_t seed = 1;
  for (const auto& combination : Combinations(row)) {
    bool pending_seen = false;
    const Pending* marked = nullptr;
    std::map<std::string, float> combination_peaks;
    for (const float rate : {8000.0f, 44100.0f, 192000.0f}) {
      for (const Sweep sweep : sweeps) {
        const Outcome o = RunCase(row, combination, rate, sweep, seed += 7);
        for (const auto& [name, v] : o.peak) {
          peaks[name] = std::max(peaks[name], v);
          combination_peaks[name] = std::max(combination_peaks[name], v);
        }
        for (const bool recovery : {false, true}) {
          const Judged& j = recovery ? o.recovery : o.sweep;
          const Pending* pending = nullptr;
          for (const Pending& p : row.pending) {
            const bool sweeps =
                p.sweeps.empty() || std::find(p.sweeps.begin(), p.sweeps.end(), sweep) != p.sweeps.end();
            if (Covers(p.modes, combination) && (recovery ? p.recovery || p.sweeps.empty() : sweeps))
              pending = marked = &p;
          }
          if (j.worst <= 1.0) continue;
          char at[32];
          std::snprintf(at, sizeof at, "%d Hz, ", static_cast<int>(rate));
          std::string where = Describe(combination);
          where.append(at).append(j.where);
          if (pending != nullptr) {
            pending_seen = true;
            std::printf("pending (%s): %s\n", pending->reason.c_str(), where.c_str());
            continue;
          }
          ADD_FAILURE() << "beyond the promise: " << where;
        }
      }
    }
    if (std::getenv("VK_RANGE_PEAKS") != nullptr) {
      for (const auto& [name, v] : combination_peaks)
        std::printf("%s%s: %.4g V\n", Describe(combination).c_str(), name.c_str(), v);
    }
    if (marked != nullptr && !pending_seen)
      std::printf("%sthe case marked pending (%s) keeps the promise now: remove the mark\n",
                  Describe(combination).c_str(), marked->reason.c_str());
  }
  for (const auto& [name, v] : peaks)
    std::printf("%s \"%s\": peak %.4g V\n", row.file.c_str(), name.c_str(), v);
}

// Every deliverable has its row.
TEST(RangePromiseTable, CoversEveryDeliverable) {
  const auto deliverables = Deliverables();
  ASSERT_FALSE(deliverables.empty());
  const auto rows = Table();
  for (const std::string& d : deliverables) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.file == d; })) << d;
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Deliverables, RangePromise, ::testing::ValuesIn(Table()), RowName);

}  // namespace
}  // namespace vk::test
