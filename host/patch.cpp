/*
 * Turns the JSON text of a patch into a Patch, or throws a HostError naming the file and the place
 * at fault. LoadPatch reads the file and hands its text to ParsePatch, which parses it under a
 * DepthGuard and then walks the members with one Reader, whose helpers check a value's type and
 * fail with its field path. The first fault ends the reading, so no half-read patch is returned.
 * Pin names and connection ends are taken as text and not matched against the modules here. A
 * patch with "prepare" loads normally; a caller about to run it calls RefuseUnprepared afterwards.
 */
#include "host/patch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "host/host_error.h"
#include "host/path_text.h"
#include "host/pin_value.h"
#include "host/render_limits.h"

namespace vk::host {
namespace {

// Line and column (both from 1) of a byte offset into text.
std::string Position(const std::string& text, size_t offset) {
  // Columns count bytes, so a two-byte UTF-8 letter moves the column by two. In "a", line break,
  // "bc", offset 3 is the "c" and gives "2:2". An offset past the end gives the place after the
  // last byte.
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// The offset of the first number written `token` outside strings, or the end of the text.
size_t FindNumber(const std::string& text, const std::string& token) {
  // Strings are skipped so that a name or label containing the same digits is not taken for the
  // number.
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (!token.empty() && text.compare(i, token.size(), token) == 0 &&
               (i == 0 || std::string_view("0123456789.eE+-").find(text[i - 1]) == std::string_view::npos)) {
      // The check on the character before keeps "1e400" from being found inside "21e400".
      return i;
    }
  }
  return text.size();
}

// Values nested deeper than this are refused as the patch is read: copying one is recursive, and a patch
// never needs more than a few levels.
constexpr size_t kMaxDepth = 64;

// A member's place in a field path: .name for plain names, ["any text"] for others.
std::string Member(const std::string& key, bool first) {
  // The characters are taken as unsigned because std::isalnum is undefined for negative values,
  // which bytes of UTF-8 text can be. An empty key is not plain and shows as [""].
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
  std::string text;
  if (plain) {
    if (!first) text.push_back('.');
    return text.append(key);
  }
  // dump adds the quotes and escapes, so the key `a b` shows as ["a b"]. The replace handler
  // matters because the default one throws on invalid UTF-8, which would hide the error being
  // worded.
  return text.append(1, '[')
      .append(Json(key).dump(-1, ' ', false, Json::error_handler_t::replace))
      .append(1, ']');
}

// Follows the parser through the document and refuses the first value nested deeper than kMaxDepth,
// naming its field: the parser itself copies a value as deep as it is nested into an object, so the
// bound must hold while reading.
class DepthGuard {
 public:
  // What the parser is given: keeps every value, throws TooDeep past the bound.
  bool operator()(int, nlohmann::json::parse_event_t event, Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // levels_ mirrors the containers open at this moment, outermost first. A key event names the
    // member whose value comes next, and a finished value, plain or container, moves the position
    // on in the array around it.
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // The test comes before the push: 64 containers may be open at once, and opening the 65th
        // throws. The exception passes out through Json::parse and is caught in ParsePatch.
        if (levels_.size() >= kMaxDepth) throw TooDeep{Field()};
        levels_.push_back(Level{event == Event::array_start, 0, {}});
        break;
      case Event::key:
        levels_.back().key = parsed.get<std::string>();
        break;
      case Event::object_end:
      case Event::array_end:
        // The closed level goes first, so that Next counts in its parent: in [[1], 2] the end of
        // the inner array moves the outer index to 1, the place of the 2.
        levels_.pop_back();
        Next();
        break;
      case Event::value:
        Next();
        break;
    }
    // Answering false would make the parser drop the value.
    return true;
  }

  struct TooDeep {
    std::string field;
  };

 private:
  struct Level {
    bool array;
    size_t index;
    std::string key;
  };
  // Only arrays count; in an object the position is the key, which the next key event replaces.
  void Next() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
  }
  // Where the parser is, by its first levels when the path is long.
  std::string Field() const {
    // Nine or more open levels show as the first eight and "...", which keeps the message short.
    constexpr size_t kShown = 8;
    std::string field;
    for (size_t i = 0; i < levels_.size() && i < kShown; ++i) {
      if (levels_[i].array) {
        field.append(1, '[').append(std::to_string(levels_[i].index)).append(1, ']');
      } else {
        field += Member(levels_[i].key, i == 0);
      }
    }
    return levels_.size() > kShown ? field + "..." : field;
  }

  std::vector<Level> levels_;
};

// Checks and converts JSON values, with the file's name at hand for errors. `where` is the field
// path to show, such as "modules[2].id". Object and Array answer the very value they were given,
// by reference, so a call can be used directly in a loop or an initializer as long as that value
// lives.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw HostError(file_ + ": " + where + ": " + what);
  }

  const Json& Object(const Json& json, const std::string& where) const {
    if (!json.is_object()) Fail(where, "must be an object, not " + ShownJson(json));
    return json;
  }
  const Json& Array(const Json& json, const std::string& where) const {
    if (!json.is_array()) Fail(where, "must be an array, not " + ShownJson(json));
    return json;
  }
  std::string String(const Json& json, const std::string& where) const {
    if (!json.is_string()) Fail(where, "must be a string, not " + ShownJson(json));
    return json.get<std::string>();
  }
  // Whole numbers pass too: 440 and 440.0 are both accepted.
  double Number(const Json& json, const std::string& where) const {
    if (!json.is_number()) Fail(where, "must be a number, not " + ShownJson(json));
    return json.get<double>();
  }
  // A number that a 32-bit float holds, as pin values must be.
  double Float(const Json& json, const std::string& where) const {
    const double value = Number(json, where);
    try {
      // FitFloat's error does not come with the field's path, so it is caught and thrown again
      // through Fail, which adds the file and the field.
      return FitFloat(value, json);
    } catch (const HostError& e) {
      Fail(where, e.what());
    }
  }
  int64_t Integer(const Json& json, const std::string& where) const {
    // The test is on how the number is written: 3 passes, while 3.0 is a floating-point value and
    // is refused.
    if (!json.is_number_integer()) Fail(where, "must be an integer, not " + ShownJson(json));
    // Above the signed range an unsigned number would read back negative.
    if (json.is_number_unsigned() && json.get<uint64_t>() > uint64_t{INT64_MAX}) Fail(where, "is too large");
    return json.get<int64_t>();
  }
  // Rejects members that are not in `known`: a misspelt key would otherwise be ignored silently.
  void OnlyKeys(const Json& json, const std::string& where, std::initializer_list<const char*> known) const {
    for (const auto& [key, value] : json.items()) {
      bool found = false;
      for (const char* name : known) found = found || key == name;
      if (!found) {
        std::string list;
        for (const char* name : known) list += (list.empty() ? "" : ", ") + std::string(name);
        Fail(where, "unknown field \"" + key + "\" (known: " + list + ")");
      }
    }
  }

 private:
  std::string file_;
};

// Reads one entry of "sources". `folder` is the patch's folder, the base for a relative "file".
// Optional fields that are absent keep the defaults of PatchSource, and "file" is read only for a
// wav source.
PatchSource ReadSource(const Reader& r, const Json& json, const std::string& where,
                       const std::filesystem::path& folder) {
  r.Object(json, where);
  r.OnlyKeys(json, where,
             {"to", "signal", "hz", "level", "phase", "seed", "frame", "start", "end", "file", "channel"});
  PatchSource source;
  source.where = where;
  if (!json.contains("to")) r.Fail(where, "needs \"to\": the input it feeds");
  if (!json.contains("signal")) r.Fail(where, "needs \"signal\"");
  source.to = r.String(json["to"], where + ".to");
  const std::string signal = r.String(json["signal"], where + ".signal");
  // Finds the name's index in kSignalNames; reaching the end means the name is unknown, and the
  // message lists the known ones.
  size_t kind = 0;
  while (kind < kSignalNames.size() && signal != kSignalNames[kind]) ++kind;
  if (kind == kSignalNames.size()) {
    std::string known;
    for (const char* name : kSignalNames) known += (known.empty() ? "" : ", ") + std::string(name);
    r.Fail(where + ".signal", "unknown signal \"" + signal + "\" (known: " + known + ")");
  }
  // The index is used as the enum's value, so kSignalNames must list the names in the order of
  // Signal's values.
  source.signal = static_cast<Signal>(kind);
  if (json.contains("hz")) source.hz = r.Float(json["hz"], where + ".hz");
  if (json.contains("level")) source.level = r.Float(json["level"], where + ".level");
  if (json.contains("phase")) source.phase = r.Float(json["phase"], where + ".phase");
  if (json.contains("seed")) {
    const int64_t seed = r.Integer(json["seed"], where + ".seed");
    // Checked while still 64 bits wide: 4294967296 would otherwise turn into 0 in the cast below.
    if (seed < 0 || seed > UINT32_MAX) r.Fail(where + ".seed", "must be 0 to 4294967295");
    source.seed = static_cast<uint32_t>(seed);
  }
  if (json.contains("frame")) {
    source.frame = r.Integer(json["frame"], where + ".frame");
    if (source.frame < 0) r.Fail(where + ".frame", "must not be negative");
  }
  if (json.contains("start")) source.start = r.Float(json["start"], where + ".start");
  if (json.contains("end")) source.end = r.Float(json["end"], where + ".end");
  if (source.signal == Signal::kWav) {
    if (!json.contains("file")) r.Fail(where, "a wav source needs \"file\"");
    const std::filesystem::path file = PathFromUtf8(r.String(json["file"], where + ".file"));
    // A relative name is taken from the patch's folder, so the patch plays the same file whatever
    // folder the program is started in.
    source.file = file.is_absolute() ? file : folder / file;
  }
  if (json.contains("channel")) {
    const int64_t channel = r.Integer(json["channel"], where + ".channel");
    if (channel < 0 || channel > 65535) r.Fail(where + ".channel", "must be 0 to 65535");
    source.channel = static_cast<int32_t>(channel);
  }
  return source;
}

}  // namespace

// Does not open `file`: the path serves for error texts and for the folder that relative names
// start from. The members are checked in a fixed order, whatever their order in the text, so a
// patch with several faults reports the first in that order.
Patch ParsePatch(const std::string& text, const std::filesystem::path& file) {
  const std::string name = PathText(file);
  Json root;
  try {
    root = Json::parse(text, DepthGuard());
  } catch (const DepthGuard::TooDeep& e) {
    throw HostError(name + ": " + e.field + ": nested deeper than " + std::to_string(kMaxDepth) +
                    " levels (a patch needs a few)");
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // nlohmann's text starts "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
    const size_t colon = what.find(": ");
    // Drops the library's prefix, with its own line and column, since the message below starts
    // with the position.
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // e.byte counts from 1 and Position wants an offset from 0, so byte 1 gives "1:1"; 0 is kept
    // as 0 instead of wrapping around.
    throw HostError(name + ":" + Position(text, e.byte > 0 ? e.byte - 1 : 0) + ": bad JSON: " + what);
  } catch (const nlohmann::json::out_of_range& e) {
    // A number too large for a double ("1e400"): the parser names the number but not where it is.
    std::string what = e.what();
    const size_t colon = what.find("] ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // The number stands in single quotes in the library's text: "number overflow parsing '1e400'"
    // yields 1e400, which is then searched for in the patch. Without two quotes the token is
    // empty, and FindNumber answers the end of the text.
    const size_t first = what.find('\'');
    const size_t last = what.rfind('\'');
    const std::string token = first < last ? what.substr(first + 1, last - first - 1) : "";
    throw HostError(name + ":" + Position(text, FindNumber(text, token)) + ": bad JSON: " + what);
  }

  const Reader r(name);
  r.Object(root, "the patch");
  r.OnlyKeys(root, "the patch",
             {"prepare", "sample_rate", "block_size", "frames", "modules", "connections", "sources", "events",
              "record"});
  Patch patch;
  patch.file = file;
  // Empty for a bare file name; a relative source file then stays relative to the current folder.
  patch.folder = file.parent_path();
  if (root.contains("prepare")) {
    patch.prepare = r.String(root["prepare"], "prepare");
    // An empty text must be refused because RefuseUnprepared takes an empty `prepare` to mean that
    // the patch needs no preparation.
    if (patch.prepare.empty()) r.Fail("prepare", "must name the script that prepares the patch's folder");
  }
  if (root.contains("sample_rate")) {
    patch.sample_rate = r.Number(root["sample_rate"], "sample_rate");
    if (const std::string problem = SampleRateProblem(patch.sample_rate); !problem.empty())
      r.Fail("sample_rate", problem);
  }
  if (root.contains("block_size")) {
    const int64_t block = r.Integer(root["block_size"], "block_size");
    // The range is checked on the 64-bit value, before the cast to 32 bits could change it.
    if (const std::string problem = BlockSizeProblem(block); !problem.empty()) r.Fail("block_size", problem);
    patch.block_size = static_cast<int32_t>(block);
  }
  if (root.contains("frames")) {
    patch.frames = r.Integer(root["frames"], "frames");
    if (const std::string problem = FramesProblem(*patch.frames); !problem.empty()) r.Fail("frames", problem);
  }

  // "modules" is the one member a patch must have, though an empty array is accepted here.
  if (!root.contains("modules")) r.Fail("the patch", "needs \"modules\"");
  const Json& modules = r.Array(root["modules"], "modules");
  std::unordered_set<std::string> ids;
  for (size_t i = 0; i < modules.size(); ++i) {
    const std::string where = "modules[" + std::to_string(i) + "]";
    const Json& m = r.Object(modules[i], where);
    r.OnlyKeys(m, where, {"id", "module", "pins", "gui"});
    if (!m.contains("id") || !m.contains("module")) r.Fail(where, "needs \"id\" and \"module\"");
    PatchModule module;
    module.id = r.String(m["id"], where + ".id");
    module.module = r.String(m["module"], where + ".module");
    // Connections name their ends as "id:Output", so a colon within an id would blur where the id
    // stops.
    if (module.id.empty() || module.id.find(':') != std::string::npos) {
      r.Fail(where + ".id", "must be a non-empty name without ':'");
    }
    // A set rather than a walk over the placements so far: a patch of many placements reads in linear time.
    if (!ids.insert(module.id).second) r.Fail(where + ".id", "\"" + module.id + "\" is used twice");
    if (m.contains("pins")) {
      // Pin values are passed on as they were read, with no check of type or range at this point.
      for (const auto& [pin, value] : r.Object(m["pins"], where + ".pins").items()) {
        module.pins.emplace_back(pin, value);
      }
    }
    if (m.contains("gui")) module.gui = ReadPatchGui(name, m["gui"], where + ".gui");
    patch.modules.push_back(std::move(module));
  }

  if (root.contains("connections")) {
    const Json& connections = r.Array(root["connections"], "connections");
    for (size_t i = 0; i < connections.size(); ++i) {
      const std::string where = "connections[" + std::to_string(i) + "]";
      const Json& c = r.Array(connections[i], where);
      if (c.size() != 2) r.Fail(where, "must be [\"id:Output\", \"id:Input\"]");
      // Both ends must be strings, but neither their "id:pin" form nor the existence of the
      // placement is checked here.
      patch.connections.emplace_back(r.String(c[0], where + "[0]"), r.String(c[1], where + "[1]"));
    }
  }
  if (root.contains("sources")) {
    const Json& sources = r.Array(root["sources"], "sources");
    for (size_t i = 0; i < sources.size(); ++i) {
      patch.sources.push_back(ReadSource(r, sources[i], "sources[" + std::to_string(i) + "]", patch.folder));
    }
  }
  if (root.contains("events")) {
    const Json& events = r.Array(root["events"], "events");
    for (size_t i = 0; i < events.size(); ++i) {
      const std::string where = "events[" + std::to_string(i) + "]";
      const Json& e = r.Object(events[i], where);
      // The presence of "set" decides the kind: such an event may hold only "frame" and "set" and
      // goes through the checks below, while one without it is left entirely to ReadOtherEvent.
      // Both kinds land in the same list, in the order written.
      if (!e.contains("set")) {
        patch.events.push_back(ReadOtherEvent(name, e, where));
        continue;
      }
      r.OnlyKeys(e, where, {"frame", "set"});
      if (!e.contains("frame") || !e.contains("set")) r.Fail(where, "needs \"frame\" and \"set\"");
      PatchEvent event;
      event.where = where;
      event.frame = r.Integer(e["frame"], where + ".frame");
      if (event.frame < 0) r.Fail(where + ".frame", "must not be negative");
      for (const auto& [pin, value] : r.Object(e["set"], where + ".set").items())
        event.set.emplace_back(pin, value);
      patch.events.push_back(std::move(event));
    }
  }
  // Each member maps a file name to the pins recorded in it. IsGuiRecord decides by the file name
  // alone whether the entry goes to gui_record or to record.
  if (root.contains("record")) {
    for (const auto& [out, pins] : r.Object(root["record"], "record").items()) {
      const std::string where = "record[\"" + out + "\"]";
      if (out.empty()) r.Fail("record", "a file name is empty");
      const std::filesystem::path last = PathFromUtf8(out).filename();
      // The last part of the name must be a file: "out/" has an empty one and "a/.." ends in "..",
      // so both are refused.
      if (last.empty() || last == "." || last == "..") r.Fail(where, "names a folder, not a file");
      std::vector<std::string> list;
      for (const Json& pin : r.Array(pins, where)) list.push_back(r.String(pin, where));
      if (list.empty()) r.Fail(where, "names no pin");
      (IsGuiRecord(out) ? patch.gui_record : patch.record).emplace_back(out, std::move(list));
    }
  }
  return patch;
}

Patch LoadPatch(const std::filesystem::path& file) {
  // The system's reason, as it words it: a missing file, a folder of the path that is not one, no access.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (ec) throw HostError(PathText(file) + ": cannot read the patch file: " + ec.message());
  // Opening a folder as a stream can succeed on Linux and then yield no text, which would be
  // reported as bad JSON.
  if (std::filesystem::is_directory(status))
    throw HostError(PathText(file) + ": is a folder, not a patch file");
  // Binary mode keeps the bytes as they lie in the file, so positions in error messages match it.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Copied at once, because the calls that build the message may change errno. If it is 0 the
    // message goes without a reason.
    const int error = errno;
    throw HostError(PathText(file) + ": cannot read the patch file" +
                    (error != 0 ? ": " + std::error_code(error, std::generic_category()).message() : ""));
  }
  std::stringstream text;
  // An empty file gives an empty text, which ParsePatch refuses as bad JSON.
  text << in.rdbuf();
  return ParsePatch(text.str(), file);
}

// Does nothing for a patch without "prepare". `name` only starts the message; the command shown
// uses the file's last part, so demo/a.json is to be rendered as FOLDER/a.json, the copy in the
// prepared folder.
void RefuseUnprepared(const Patch& patch, const std::string& name) {
  if (patch.prepare.empty()) return;
  const std::string file = PathText(patch.file.filename());
  throw HostError(name + ": this patch edits the files beside it, so it is not run where it lies: " +
                  patch.prepare + " FOLDER copies it with its files into a folder of its own; then render " +
                  "FOLDER/" + file + " --out FOLDER");
}

}  // namespace vk::host
