// lv2_drive: a small LV2 host on lilv for the bridge's tests, for what lv2apply cannot do: move a control
// in the middle of the file, set a text parameter, send MIDI, and save a plug-in's state and restore it
// into a fresh instance.
//
//   lv2_drive URI (--in IN.wav | --frames N) --out OUT.wav [--block N] [--control SYMBOL VALUE]...
//             [--set FRAME SYMBOL VALUE]... [--text FRAME SYMBOL TEXT]... [--midi FRAME BYTE...]...
//             [--state-check] [--realtime]
//
// --text sends a patch:Set of the string parameter <URI#SYMBOL> on the Control port (the atom input that
// takes patch messages), at FRAME within the block that holds it; --midi sends a MIDI event of one to
// three bytes (decimal, or hexadecimal written 0x90) on the MIDI port at FRAME.
// Runs the plug-in over IN.wav (one channel per audio input, in port order) in blocks of N frames (the
// maxBlockLength it is told), splitting a block where a --set is due so that the new value reaches the
// plug-in at exactly that frame, and writes its audio outputs to OUT.wav (32-bit float). --state-check
// then saves the instance's state, restores it (port values included) into a new instance and fails
// unless the state names every control input and the restored instance's value of each matches; it
// prints the state saved and, after "restored:", the state of the restored instance. --realtime (with the
// real-time interposer, libvoltkit_realtime.so, preloaded) counts every allocation, lock, sleep and file
// call made inside the plug-in's run(), the host engine's answers to the module included, and fails
// naming them unless there are none.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/realtime_marks.h"  // weak: null unless the interposer is preloaded

namespace {

bool g_realtime = false;  // --realtime: every call inside run() is counted

struct UriTable {
  std::vector<std::string> uris;
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto* table = static_cast<UriTable*>(handle);
    for (size_t i = 0; i < table->uris.size(); ++i) {
      if (table->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    table->uris.emplace_back(uri);
    return static_cast<LV2_URID>(table->uris.size());
  }
  static const char* Unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto* table = static_cast<UriTable*>(handle);
    return urid >= 1 && urid <= table->uris.size() ? table->uris[urid - 1].c_str() : nullptr;
  }
};

struct Change {
  long frame;
  std::string symbol;
  float value;
};

// A message on an atom port: a text parameter's new text, or a MIDI event.
struct Message {
  long frame;
  bool midi;
  std::string symbol;  // text: the parameter's symbol
  std::string bytes;   // text: the text; MIDI: the bytes
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "lv2_drive: %s\n", what.c_str());
  std::exit(1);
}

struct Host {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  UriTable table;
  LV2_URID_Map map{&table, UriTable::Map};
  LV2_URID_Unmap unmap{&table, UriTable::Unmap};
  int32_t block = 256;
  LV2_Options_Option options[3]{};
  LV2_Feature map_feature{LV2_URID__map, &map};
  LV2_Feature unmap_feature{LV2_URID__unmap, &unmap};
  LV2_Feature options_feature{LV2_OPTIONS__options, options};
  const LV2_Feature* features[4]{&map_feature, &unmap_feature, &options_feature, nullptr};
  std::vector<bool> audio_in, audio_out, control_in;
  int patch_port = -1;  // the atom input taking patch messages
  int midi_port = -1;   // the atom input taking MIDI
  std::string uri;
  std::map<std::string, uint32_t> by_symbol;
  std::vector<float> controls;
};

// Writes the messages of frames [at, end) into the port's sequence, timed from `at`.
void WriteSequence(Host& h, std::vector<uint8_t>& buffer, const std::vector<Message>& messages, bool midi,
                   long at, long end) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &h.map);
  lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  for (const Message& m : messages) {
    if (m.midi != midi || m.frame < at || m.frame >= end) continue;
    bool written = lv2_atom_forge_frame_time(&forge, m.frame - at) != 0;
    if (midi) {
      written = written && lv2_atom_forge_atom(&forge, static_cast<uint32_t>(m.bytes.size()),
                                               h.map.map(h.map.handle, LV2_MIDI__MidiEvent)) != 0;
      written =
          written && lv2_atom_forge_write(&forge, m.bytes.data(), static_cast<uint32_t>(m.bytes.size())) != 0;
    } else {
      LV2_Atom_Forge_Frame object;
      const std::string parameter = h.uri + "#" + m.symbol;
      written =
          written && lv2_atom_forge_object(&forge, &object, 0, h.map.map(h.map.handle, LV2_PATCH__Set)) != 0;
      written = written && lv2_atom_forge_key(&forge, h.map.map(h.map.handle, LV2_PATCH__property)) != 0;
      written = written && lv2_atom_forge_urid(&forge, h.map.map(h.map.handle, parameter.c_str())) != 0;
      written = written && lv2_atom_forge_key(&forge, h.map.map(h.map.handle, LV2_PATCH__value)) != 0;
      written = written &&
                lv2_atom_forge_string(&forge, m.bytes.data(), static_cast<uint32_t>(m.bytes.size())) != 0;
      if (written) lv2_atom_forge_pop(&forge, &object);
    }
    if (!written) Fail("the messages of one block do not fit in the port's buffer");
  }
  lv2_atom_forge_pop(&forge, &sequence);
}

// One instance over the whole input; returns the interleaved output.
std::vector<float> Render(Host& h, LilvInstance* instance, const std::vector<float>& input, long frames,
                          int in_channels, std::vector<Change> changes,
                          const std::vector<Message>& messages) {
  const uint32_t ports = lilv_plugin_get_num_ports(h.plugin);
  int out_channels = 0;
  for (uint32_t p = 0; p < ports; ++p) out_channels += h.audio_out[p];
  std::vector<std::vector<float>> buffers(ports, std::vector<float>(static_cast<size_t>(h.block)));
  std::vector<uint8_t> patch_buffer(1 << 20), midi_buffer(1 << 16);
  for (uint32_t p = 0; p < ports; ++p) {
    if (static_cast<int>(p) == h.patch_port) {
      lilv_instance_connect_port(instance, p, patch_buffer.data());
    } else if (static_cast<int>(p) == h.midi_port) {
      lilv_instance_connect_port(instance, p, midi_buffer.data());
    } else if (h.audio_in[p] || h.audio_out[p]) {
      lilv_instance_connect_port(instance, p, buffers[p].data());
    } else if (h.control_in[p] || lilv_port_is_a(h.plugin, lilv_plugin_get_port_by_index(h.plugin, p),
                                                 lilv_new_uri(h.world, LV2_CORE__ControlPort))) {
      lilv_instance_connect_port(instance, p, &h.controls[p]);
    } else {
      lilv_instance_connect_port(instance, p, nullptr);
    }
  }
  lilv_instance_activate(instance);
  std::vector<float> output(static_cast<size_t>(frames) * static_cast<size_t>(out_channels));
  size_t next = 0;
  for (long at = 0; at < frames;) {
    while (next < changes.size() && changes[next].frame <= at) {
      h.controls[h.by_symbol.at(changes[next].symbol)] = changes[next].value;
      ++next;
    }
    long end = std::min(frames, (at / h.block + 1) * h.block);
    if (next < changes.size() && changes[next].frame < end) end = changes[next].frame;
    const auto n = static_cast<uint32_t>(end - at);
    for (uint32_t p = 0, c = 0; p < ports; ++p) {
      if (!h.audio_in[p]) continue;
      for (uint32_t i = 0; i < n; ++i) buffers[p][i] = input[static_cast<size_t>(at + i) * in_channels + c];
      ++c;
    }
    if (h.patch_port >= 0) WriteSequence(h, patch_buffer, messages, false, at, end);
    if (h.midi_port >= 0) WriteSequence(h, midi_buffer, messages, true, at, end);
    if (g_realtime) vk_rt_whole_enter();
    lilv_instance_run(instance, n);
    if (g_realtime) vk_rt_whole_leave();
    for (uint32_t p = 0, c = 0; p < ports; ++p) {
      if (!h.audio_out[p]) continue;
      for (uint32_t i = 0; i < n; ++i) output[static_cast<size_t>(at + i) * out_channels + c] = buffers[p][i];
      ++c;
    }
    at = end;
  }
  lilv_instance_deactivate(instance);
  return output;
}

const void* PortValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
  auto* h = static_cast<Host*>(data);
  const auto found = h->by_symbol.find(symbol);
  if (found == h->by_symbol.end()) return nullptr;
  *size = sizeof(float);
  *type = h->map.map(h->map.handle, LV2_ATOM__Float);
  return &h->controls[found->second];
}

void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
  auto* h = static_cast<Host*>(data);
  const auto found = h->by_symbol.find(symbol);
  if (found != h->by_symbol.end() && size == sizeof(float))
    std::memcpy(&h->controls[found->second], value, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    Fail(
        "usage: lv2_drive URI (--in IN.wav | --frames N) --out OUT.wav [--block N] [--control SYM VAL]... "
        "[--set FRAME SYM VAL]... [--text FRAME SYM TEXT]... [--midi FRAME BYTE...]... [--state-check] "
        "[--realtime]");
  std::string in_path, out_path;
  long frames = 0;
  std::vector<std::pair<std::string, float>> initial;
  std::vector<Change> changes;
  std::vector<Message> messages;
  bool state_check = false;
  Host h;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--in" && i + 1 < argc) {
      in_path = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "--frames" && i + 1 < argc) {
      frames = std::atol(argv[++i]);
    } else if (a == "--block" && i + 1 < argc) {
      h.block = std::atoi(argv[++i]);
    } else if (a == "--control" && i + 2 < argc) {
      initial.emplace_back(argv[i + 1], std::strtof(argv[i + 2], nullptr));
      i += 2;
    } else if (a == "--set" && i + 3 < argc) {
      changes.push_back(Change{std::atol(argv[i + 1]), argv[i + 2], std::strtof(argv[i + 3], nullptr)});
      i += 3;
    } else if (a == "--text" && i + 3 < argc) {
      messages.push_back(Message{std::atol(argv[i + 1]), false, argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (a == "--midi" && i + 2 < argc) {
      Message m{std::atol(argv[++i]), true, "", ""};
      while (i + 1 < argc && m.bytes.size() < 3 &&
             std::isdigit(static_cast<unsigned char>(argv[i + 1][0])) != 0)
        m.bytes += static_cast<char>(std::strtol(argv[++i], nullptr, 0));
      if (m.bytes.empty()) Fail("--midi FRAME needs one to three bytes");
      messages.push_back(std::move(m));
    } else if (a == "--state-check") {
      state_check = true;
    } else if (a == "--realtime") {
      g_realtime = true;
    } else {
      Fail("unknown argument " + a);
    }
  }
  if (h.block <= 0) Fail("--block must be positive");
  if (g_realtime && vk_rt_whole_enter == nullptr) Fail("--realtime needs the real-time interposer preloaded");
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& x, const Change& y) { return x.frame < y.frame; });
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& x, const Message& y) { return x.frame < y.frame; });
  h.uri = argv[1];

  h.world = lilv_world_new();
  lilv_world_load_all(h.world);
  LilvNode* uri = lilv_new_uri(h.world, argv[1]);
  h.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h.world), uri);
  if (h.plugin == nullptr) Fail(std::string("no plug-in ") + argv[1] + " on LV2_PATH");
  const LV2_URID atom_int = h.map.map(h.map.handle, LV2_ATOM__Int);
  h.options[0] = LV2_Options_Option{
      LV2_OPTIONS_INSTANCE, 0,        h.map.map(h.map.handle, LV2_BUF_SIZE__maxBlockLength),
      sizeof(int32_t),      atom_int, &h.block};
  h.options[1] = LV2_Options_Option{
      LV2_OPTIONS_INSTANCE, 0,        h.map.map(h.map.handle, LV2_BUF_SIZE__nominalBlockLength),
      sizeof(int32_t),      atom_int, &h.block};

  SF_INFO in_info{};
  std::vector<float> input;
  if (in_path.empty()) {
    // No input file: a plug-in without audio inputs, run for --frames frames at 44100 Hz.
    in_info.frames = frames;
    in_info.samplerate = 44100;
  } else {
    SNDFILE* in = sf_open(in_path.c_str(), SFM_READ, &in_info);
    if (in == nullptr) Fail(in_path + ": " + sf_strerror(nullptr));
    input.resize(static_cast<size_t>(in_info.frames) * static_cast<size_t>(in_info.channels));
    sf_readf_float(in, input.data(), in_info.frames);
    sf_close(in);
  }

  const uint32_t ports = lilv_plugin_get_num_ports(h.plugin);
  LilvNode* input_class = lilv_new_uri(h.world, LV2_CORE__InputPort);
  LilvNode* audio_class = lilv_new_uri(h.world, LV2_CORE__AudioPort);
  LilvNode* control_class = lilv_new_uri(h.world, LV2_CORE__ControlPort);
  LilvNode* atom_class = lilv_new_uri(h.world, LV2_ATOM__AtomPort);
  LilvNode* patch_message = lilv_new_uri(h.world, LV2_PATCH__Message);
  LilvNode* midi_event = lilv_new_uri(h.world, LV2_MIDI__MidiEvent);
  std::vector<float> defaults(ports), mins(ports), maxs(ports);
  lilv_plugin_get_port_ranges_float(h.plugin, mins.data(), maxs.data(), defaults.data());
  h.controls.assign(ports, 0.0f);
  int in_channels = 0;
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, p);
    const bool is_in = lilv_port_is_a(h.plugin, port, input_class);
    const bool audio = lilv_port_is_a(h.plugin, port, audio_class);
    const bool control = lilv_port_is_a(h.plugin, port, control_class);
    h.audio_in.push_back(audio && is_in);
    h.audio_out.push_back(audio && !is_in);
    h.control_in.push_back(control && is_in);
    in_channels += audio && is_in;
    if (is_in && lilv_port_is_a(h.plugin, port, atom_class)) {
      if (lilv_port_supports_event(h.plugin, port, patch_message)) h.patch_port = static_cast<int>(p);
      if (lilv_port_supports_event(h.plugin, port, midi_event)) h.midi_port = static_cast<int>(p);
    }
    h.by_symbol[lilv_node_as_string(lilv_port_get_symbol(h.plugin, port))] = p;
    if (control && is_in && !std::isnan(defaults[p])) h.controls[p] = defaults[p];
  }
  if (in_channels != in_info.channels)
    Fail(in_path + " has " + std::to_string(in_info.channels) + " channels; the plug-in has " +
         std::to_string(in_channels) + " audio inputs");
  for (const auto& [symbol, value] : initial) {
    if (h.by_symbol.count(symbol) == 0) Fail("no port " + symbol);
    h.controls[h.by_symbol[symbol]] = value;
  }
  for (const Change& c : changes) {
    if (h.by_symbol.count(c.symbol) == 0) Fail("no port " + c.symbol);
  }
  for (const Message& m : messages) {
    if (m.midi ? h.midi_port < 0 : h.patch_port < 0)
      Fail(std::string("the plug-in has no port for ") + (m.midi ? "MIDI" : "patch messages"));
  }

  LilvInstance* instance = lilv_plugin_instantiate(h.plugin, in_info.samplerate, h.features);
  if (instance == nullptr) Fail("the plug-in would not instantiate");
  const std::vector<float> output =
      Render(h, instance, input, in_info.frames, in_info.channels, changes, messages);
  if (g_realtime) {
    std::string calls;
    for (int32_t i = 0; i < vk_rt_watched(); ++i) {
      if (vk_rt_count(i) != 0)
        calls += " " + std::string(vk_rt_name(i)) + " " + std::to_string(vk_rt_count(i));
    }
    if (!calls.empty()) Fail("run() made calls a real-time routine must not make:" + calls);
  }

  int out_channels = 0;
  for (uint32_t p = 0; p < ports; ++p) out_channels += h.audio_out[p];
  SF_INFO out_info{};
  out_info.samplerate = in_info.samplerate;
  out_info.channels = out_channels;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(out_path.c_str(), SFM_WRITE, &out_info);
  if (out == nullptr) Fail(out_path + ": " + sf_strerror(nullptr));
  sf_writef_float(out, output.data(), in_info.frames);
  sf_close(out);

  int status = 0;
  if (state_check) {
    const std::vector<float> at_end = h.controls;
    LilvState* state = lilv_state_new_from_instance(h.plugin, instance, &h.map, nullptr, nullptr, nullptr,
                                                    nullptr, PortValue, &h, 0, nullptr);
    char* text = lilv_state_to_string(h.world, &h.map, &h.unmap, state, "urn:voltkit:test:state", nullptr);
    std::printf("%s", text);
    // Every control input must be saved by the plug-in itself (its key is URI#symbol), beside the port
    // values lilv adds.
    for (uint32_t p = 0; p < ports; ++p) {
      if (!h.control_in[p]) continue;
      const std::string symbol =
          lilv_node_as_string(lilv_port_get_symbol(h.plugin, lilv_plugin_get_port_by_index(h.plugin, p)));
      if (std::strstr(text, (std::string(argv[1]) + "#" + symbol).c_str()) == nullptr) {
        std::fprintf(stderr, "lv2_drive: the state holds no value of %s\n", symbol.c_str());
        status = 1;
      }
    }
    lilv_free(text);
    LilvInstance* fresh = lilv_plugin_instantiate(h.plugin, in_info.samplerate, h.features);
    if (fresh == nullptr) Fail("a second instance would not instantiate");
    for (uint32_t p = 0; p < ports; ++p) {
      if (h.control_in[p]) h.controls[p] = defaults[p];
    }
    lilv_state_restore(state, fresh, SetPortValue, &h, 0, nullptr);
    LilvState* again = lilv_state_new_from_instance(h.plugin, fresh, &h.map, nullptr, nullptr, nullptr,
                                                    nullptr, PortValue, &h, 0, nullptr);
    char* restored =
        lilv_state_to_string(h.world, &h.map, &h.unmap, again, "urn:voltkit:test:state", nullptr);
    std::printf("restored:\n%s", restored);
    lilv_free(restored);
    lilv_state_free(again);
    for (uint32_t p = 0; p < ports; ++p) {
      if (h.control_in[p] && h.controls[p] != at_end[p]) {
        std::fprintf(stderr, "lv2_drive: port %u restored as %g, saved %g\n", p, h.controls[p], at_end[p]);
        status = 1;
      }
    }
    lilv_instance_free(fresh);
    lilv_state_free(state);
  }
  lilv_instance_free(instance);
  lilv_node_free(uri);
  lilv_world_free(h.world);
  return status;
}
