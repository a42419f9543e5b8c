// voltkit_lv2_bundles: writes one LV2 bundle per bridged module from the module's own description, as
// `voltkit info` reads it: manifest.ttl, the plug-in's Turtle, module.txt (what the bridge loads), a copy
// of the bridge and of the module library. Run by the build over the built modules.
//
//   voltkit_lv2_bundles OUT_DIR BRIDGE.so LIST.tsv MODULE.so...
//
// LIST.tsv gets one line per module: its file name, "bridged" and the URI, or "not bridged" and why.
// Bundles this program wrote before (those holding module.txt) are removed first.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "lv2/port_plan.h"

namespace {

namespace fs = std::filesystem;
using vk::lv2::PluginPlan;
using vk::lv2::PortKind;
using vk::lv2::PortPlan;

// Renders free text as a Turtle string literal, where a raw quote, backslash or line break would
// end or break the string: A"B comes out as "A\"B". Other bytes, UTF-8 included, pass unchanged.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// An integer is rounded to the nearest whole number, halves away from zero, so 2.5 gives "3".
// Otherwise nine significant digits are printed, enough to bring back any float exactly.
std::string Number(double value, bool integer) {
  if (integer) return std::to_string(static_cast<long long>(std::llround(value)));
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  std::string out = text;
  // A Turtle decimal needs its point: "5" would be an integer.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  // An exponent form without a point gets one before the "e": 1e9 prints as "1e+09" and becomes
  // "1.0e+09", while "1.5e-07" stays as it is.
  if (out.find_first_of("eE") != std::string::npos && out.find('.') == std::string::npos) {
    out.insert(out.find_first_of("eE"), ".0");
  }
  return out;
}

// Writes one port as a blank node, without the separator after it, which the caller adds. `index`
// has to be the port's place in plan.ports, since the host connects buffers by that number.
void WritePort(std::ostream& out, const PortPlan& port, size_t index) {
  out << "    [\n";
  switch (port.kind) {
    case PortKind::kAudioIn:
      out << "      a lv2:InputPort , lv2:AudioPort ;\n";
      break;
    case PortKind::kAudioOut:
      out << "      a lv2:OutputPort , lv2:AudioPort ;\n";
      break;
    case PortKind::kControlIn:
      out << "      a lv2:InputPort , lv2:ControlPort ;\n";
      break;
    case PortKind::kControlOut:
      out << "      a lv2:OutputPort , lv2:ControlPort ;\n";
      break;
    case PortKind::kMidiIn:
      out << "      a lv2:InputPort , atom:AtomPort ;\n"
          << "      atom:bufferType atom:Sequence ;\n"
          << "      atom:supports midi:MidiEvent ;\n"
          << "      lv2:portProperty lv2:connectionOptional ;\n";
      break;
    // The size comes to 8 * (8192 + 256) = 67584 bytes; without this request a host may provide a
    // buffer too small for one long text. Because the connection is optional, the plug-in has to
    // cope with a null buffer here.
    case PortKind::kPatchIn:
      out << "      a lv2:InputPort , atom:AtomPort ;\n"
          << "      atom:bufferType atom:Sequence ;\n"
          << "      atom:supports patch:Message ;\n"
          << "      lv2:designation lv2:control ;\n"
          << "      rsz:minimumSize " << vk::lv2::kPatchPortSize << " ;\n"
          << "      lv2:portProperty lv2:connectionOptional ;\n";
      break;
    case PortKind::kText:
      break;  // a parameter, not a port
  }
  // The name ends without a ";" because each optional property below starts with its own, so the
  // node stays valid Turtle whichever of them are absent.
  out << "      lv2:index " << index << " ;\n"
      << "      lv2:symbol " << Quoted(port.symbol) << " ;\n"
      << "      lv2:name " << Quoted(port.name);
  const bool number = port.integer;
  if (port.default_value) out << " ;\n      lv2:default " << Number(*port.default_value, number);
  if (port.minimum) out << " ;\n      lv2:minimum " << Number(*port.minimum, number);
  if (port.maximum) out << " ;\n      lv2:maximum " << Number(*port.maximum, number);
  if (port.integer) out << " ;\n      lv2:portProperty lv2:integer";
  if (port.toggled) out << " ;\n      lv2:portProperty lv2:toggled";
  if (port.enumeration) out << " ;\n      lv2:portProperty lv2:enumeration";
  // Written unquoted as a prefixed name, so the unit must be a term of the units vocabulary: "ms"
  // gives units:ms.
  if (!port.unit.empty()) out << " ;\n      units:unit units:" << port.unit;
  for (size_t i = 0; i < port.points.size(); ++i) {
    out << (i == 0 ? " ;\n      lv2:scalePoint " : " ,\n        ") << "[ rdfs:label "
        << Quoted(port.points[i].label) << " ; rdf:value " << port.points[i].value << " ]";
  }
  out << "\n    ]";
}

// Both Turtle files start with this block, so a prefixed name used in either needs its prefix
// here.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing brings out a late write error, such as a full disk, that the destructor would
  // swallow. A failed open is caught here too, since the stream stays in its failed state.
  if (!out.flush()) throw vk::host::HostError(path.string() + ": cannot write");
}

void WriteBundle(const fs::path& dir, const PluginPlan& plan, const fs::path& bridge,
                 const fs::path& module) {
  // The folder name without ".lv2" also names the Turtle file, and rdfs:seeAlso must match it:
  // ZR_Reverb.lv2 holds ZR_Reverb.ttl.
  const std::string stem = dir.stem().string();
  fs::create_directories(dir);
  std::ostringstream manifest;
  manifest << kPrefixes << "<" << plan.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <voltkit_lv2.so> ;\n"
           << "    rdfs:seeAlso <" << stem << ".ttl> .\n";
  WriteFile(dir / "manifest.ttl", manifest.str());

  std::ostringstream ttl;
  ttl << kPrefixes;
  // The text pins: string parameters, set by patch:Set on the Control port.
  for (const PortPlan& text : plan.texts) {
    ttl << "<" << vk::lv2::ParameterUri(plan, text) << ">\n    a lv2:Parameter ;\n"
        << "    rdfs:label " << Quoted(text.name) << " ;\n"
        << "    lv2:symbol " << Quoted(text.symbol) << " ;\n"
        << "    rdfs:range atom:String .\n\n";
  }
  ttl << "<" << plan.uri << ">\n    a lv2:Plugin ;\n"
      << "    doap:name " << Quoted(plan.name) << " ;\n"
      << "    rdfs:comment " << Quoted(plan.about) << " ;\n"
      << "    lv2:minorVersion " << VK_VERSION_MINOR << " ;\n"
      << "    lv2:microVersion " << VK_VERSION_PATCH << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
      << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "    lv2:extensionData state:interface ;\n";
  // With no texts nothing is written, and the ";" before it leads straight on to lv2:port. With
  // one text, the same pass writes both the predicate and the closing ";".
  for (size_t i = 0; i < plan.texts.size(); ++i) {
    ttl << (i == 0 ? "    patch:writable " : " ,\n        ") << "<"
        << vk::lv2::ParameterUri(plan, plan.texts[i]) << ">" << (i + 1 == plan.texts.size() ? " ;\n" : "");
  }
  ttl << "    lv2:port\n";
  // The last port's "." ends the whole plug-in statement. The list can't be empty here, because
  // main passes on only bridged plans and those have an audio output.
  for (size_t i = 0; i < plan.ports.size(); ++i) {
    WritePort(ttl, plan.ports[i], i);
    ttl << (i + 1 < plan.ports.size() ? " ,\n" : " .\n");
  }
  WriteFile(dir / (stem + ".ttl"), ttl.str());
  // The second line must match the name the module is copied under below. The file also marks the
  // folder as one that a later run may delete.
  WriteFile(dir / "module.txt", plan.uri + "\n" + module.filename().string() + "\n");
  // The target name is fixed, whatever the bridge's own file is called, because the manifest names
  // voltkit_lv2.so as the binary.
  fs::copy_file(bridge, dir / "voltkit_lv2.so", fs::copy_options::overwrite_existing);
  fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: voltkit_lv2_bundles OUT_DIR BRIDGE.so LIST.tsv MODULE.so...\n";
    return 2;
  }
  try {
    const fs::path out_dir = argv[1];
    const fs::path bridge = argv[2];
    fs::create_directories(out_dir);
    for (const auto& entry : fs::directory_iterator(out_dir)) {
      if (entry.is_directory() && fs::exists(entry.path() / "module.txt")) fs::remove_all(entry.path());
    }
    // Gathered in memory and written after the loop, so a module that makes the run fail leaves
    // LIST.tsv untouched, though bundles already written stay.
    std::ostringstream list;
    for (int i = 4; i < argc; ++i) {
      const fs::path module = argv[i];
      std::string error;
      const auto library = vk::host::ModuleLibrary::Load(module, error);
      // A library that doesn't load stops the whole run, whereas a module that can't be bridged is
      // just listed with its reason.
      if (library == nullptr) throw vk::host::HostError(module.string() + ": " + error);
      const PluginPlan plan = vk::lv2::PlanPlugin(vk::host::Describe(*library), module.stem().string());
      if (plan.bridged) {
        WriteBundle(out_dir / vk::lv2::BundleName(plan.file), plan, bridge, module);
        list << plan.file << "\tbridged\t" << plan.uri << "\t" << vk::lv2::BundleName(plan.file) << "\n";
      } else {
        // The trailing tab leaves the bundle column empty, so both kinds of line have four
        // columns.
        list << plan.file << "\tnot bridged\t" << plan.reason << "\t\n";
      }
    }
    WriteFile(argv[3], list.str());
  } catch (const std::exception& e) {
    std::cerr << "voltkit_lv2_bundles: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
