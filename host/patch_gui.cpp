// The GUI side of a patch file: a placement's "gui" field (fresh or restored, saved GUI pin values, panel
// size), the events that are not value changes (MIDI, GUI pin changes, mouse, paint), and which record
// entries write GUI pin values. The shape is checked here; names are bound to the modules later.
#include <cstdint>
#include <string>

#include "framework/contract.h"
#include "framework/own_host.h"
#include "host/host_error.h"
#include "host/patch.h"
#include "host/pin_value.h"

namespace vk::host {
namespace {

// Reads single JSON values and throws HostError at the first one of the wrong shape. Callers
// extend `where` as they go deeper, so a message can point at something like "events[2].point[0]".
class Checker {
 public:
  explicit Checker(const std::string& file) : file_(file) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw HostError(file_ + ": " + where + ": " + what);
  }
  // A whole number of JSON within [lo, hi].
  int64_t Whole(const Json& json, const std::string& where, int64_t lo, int64_t hi) const {
    // The library counts unsigned numbers as integers too, and one above INT64_MAX would turn
    // negative in get<int64_t>, so it is ruled out first. A number written as 3.0 is a float and
    // is refused.
    const bool whole = json.is_number_integer() &&
                       !(json.is_number_unsigned() && json.get<uint64_t>() > uint64_t{INT64_MAX});
    // The order matters: `whole` is tested first, so get<int64_t> is not reached for a string or
    // null, where it would throw the library's own exception instead of a HostError.
    if (!whole || json.get<int64_t>() < lo || json.get<int64_t>() > hi) {
      Fail(where, "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                      ShownJson(json));
    }
    return json.get<int64_t>();
  }
  std::string Text(const Json& json, const std::string& where) const {
    if (!json.is_string()) Fail(where, "must be a string, not " + ShownJson(json));
    return json.get<std::string>();
  }
  // [a, b]: two whole numbers within [lo, hi].
  void Pair(const Json& json, const std::string& where, int64_t lo, int64_t hi, int32_t& a,
            int32_t& b) const {
    if (!json.is_array() || json.size() != 2) Fail(where, "must be [a, b], not " + ShownJson(json));
    // The casts lose nothing as long as lo and hi themselves fit in int32_t, as the bounds passed
    // in this file do.
    a = static_cast<int32_t>(Whole(json[0], where + "[0]", lo, hi));
    b = static_cast<int32_t>(Whole(json[1], where + "[1]", lo, hi));
  }
  // Refuses a field outside `known`, so a misspelt "pannel" is reported with the accepted names
  // instead of being silently ignored.
  void Keys(const Json& json, const std::string& where, std::initializer_list<const char*> known) const {
    std::string list;
    for (const char* name : known) list += (list.empty() ? "" : ", ") + std::string(name);
    for (const auto& [key, value] : json.items()) {
      bool found = false;
      for (const char* name : known) found = found || key == name;
      if (!found) Fail(where, "unknown field \"" + key + "\" (known here: " + list + ")");
    }
  }
  // Copies the pairs in file order, which ordered_json keeps, so binding can apply them in that
  // order. Neither the pin names nor the value types are checked yet.
  std::vector<std::pair<std::string, Json>> PinValues(const Json& json, const std::string& where) const {
    if (!json.is_object()) Fail(where, "must be an object of pins and values, not " + ShownJson(json));
    std::vector<std::pair<std::string, Json>> values;
    for (const auto& [pin, value] : json.items()) values.emplace_back(pin, value);
    return values;
  }

 private:
  // A reference, not a copy: a Checker must not outlive the string it was made from. Here it is a
  // local of functions that receive that string as a parameter.
  const std::string& file_;
};

constexpr int64_t kPanelMax = 65535;

// Packs the bytes with the status lowest: [144, 60, 100] is 0x90 | 0x3c << 8 | 0x64 << 16, or
// 0x643c90. Data bytes left out stay 0, and the largest result, 0x7f7fff, fits in int32_t.
void ReadMidi(const Checker& c, const Json& bytes, const std::string& where, PatchEvent& event) {
  if (!bytes.is_array() || bytes.empty() || bytes.size() > 3) {
    c.Fail(where, "must be [status, data1, data2] (one to three bytes), not " + ShownJson(bytes));
  }
  const auto status = c.Whole(bytes[0], where + "[0] (the status byte)", 0x80, 0xff);
  int64_t message = status;
  for (size_t i = 1; i < bytes.size(); ++i) {
    message |= c.Whole(bytes[i], where + "[" + std::to_string(i) + "] (a data byte)", 0, 0x7f) << (8 * i);
  }
  event.midi = static_cast<int32_t>(message);
}

// The caller must already know that "mouse" is present, because operator[] on a const object
// requires an existing key. The optional fields are therefore tested with contains() before they
// are read.
void ReadMouse(const Checker& c, const Json& json, const std::string& where, PatchEvent& event) {
  const std::string action = c.Text(json["mouse"], where + ".mouse");
  if (action == "down") {
    event.kind = EventKind::kMouseDown;
  } else if (action == "move") {
    event.kind = EventKind::kMouseMove;
  } else if (action == "up") {
    event.kind = EventKind::kMouseUp;
  } else {
    c.Fail(where + ".mouse", "must be \"down\", \"move\" or \"up\", not \"" + action + "\"");
  }
  if (!json.contains("point")) c.Fail(where, "a mouse event needs \"point\": [x, y]");
  // Negative coordinates are accepted, so the point may lie outside the panel.
  c.Pair(json["point"], where + ".point", INT32_MIN, INT32_MAX, event.x, event.y);
  if (json.contains("keys")) {
    const Json& keys = json["keys"];
    if (!keys.is_array()) c.Fail(where + ".keys", "must be a list of \"shift\" and \"control\"");
    // The flags are combined with OR, so order and repeats do not matter, and an empty list leaves
    // `keys` at 0.
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string key = c.Text(keys[i], where + ".keys[" + std::to_string(i) + "]");
      if (key == "shift") {
        event.keys |= kKeyShift;
      } else if (key == "control") {
        event.keys |= kKeyControl;
      } else {
        c.Fail(where + ".keys[" + std::to_string(i) + "]",
               "must be \"shift\" or \"control\", not \"" + key + "\"");
      }
    }
  }
  // Without "panel" the width and height stay 0 and has_panel stays false, so users of the event
  // have to look at has_panel before taking the size.
  if (json.contains("panel")) {
    event.has_panel = true;
    c.Pair(json["panel"], where + ".panel", 0, kPanelMax, event.width, event.height);
  }
}

}  // namespace

// The name must be longer than the ending, so a bare ".jsonl" does not count; the size test also
// keeps size() - 6 from wrapping on short names. Case matters: "a.JSONL" gives false.
bool IsGuiRecord(const std::string& file) {
  return file.size() > 6 && file.compare(file.size() - 6, 6, ".jsonl") == 0;
}

// Fields left out keep the defaults of PatchGui, so an empty object means a fresh GUI with a 100
// by 100 panel and no dialog answer.
PatchGui ReadPatchGui(const std::string& file, const Json& json, const std::string& where) {
  const Checker c(file);
  if (!json.is_object()) c.Fail(where, "must be an object, not " + ShownJson(json));
  c.Keys(json, where, {"restored", "pins", "panel", "dialog"});
  PatchGui gui;
  if (json.contains("restored")) {
    if (!json["restored"].is_boolean()) c.Fail(where + ".restored", "must be true or false");
    gui.restored = json["restored"].get<bool>();
  }
  if (json.contains("pins")) gui.pins = c.PinValues(json["pins"], where + ".pins");
  if (json.contains("panel")) c.Pair(json["panel"], where + ".panel", 0, kPanelMax, gui.width, gui.height);
  if (json.contains("dialog")) {
    const Json& answer = json["dialog"];
    // Comparing the JSON value directly needs no type check: a number or null equals neither
    // string and falls through to the refusal.
    if (answer == "OK") {
      gui.dialog = kDialogOk;
    } else if (answer == "Cancel") {
      gui.dialog = kDialogCancel;
    } else {
      c.Fail(where + ".dialog", "must be \"OK\" or \"Cancel\", not " + ShownJson(answer));
    }
  }
  return gui;
}

// Checks run from general to specific: one kind of event, then the frame, then the target, then
// the fields that kind allows. Anything but an object is refused at the first step, as contains()
// is false for it.
PatchEvent ReadOtherEvent(const std::string& file, const Json& json, const std::string& where) {
  const Checker c(file);
  PatchEvent event;
  event.where = where;
  const char* kinds[] = {"gui_set", "midi", "mouse", "paint", "pin_request"};
  int found = 0;
  // Counting, rather than stopping at the first match, tells no kind apart from several. "set" is
  // not counted, but beside "gui_set" it is still refused by Keys as an unknown field.
  for (const char* kind : kinds) found += json.contains(kind) ? 1 : 0;
  if (found != 1) {
    c.Fail(where, found == 0 ? "needs one of \"set\", \"gui_set\", \"midi\", \"mouse\", \"paint\" or "
                               "\"pin_request\""
                             : "must do one thing: only one of \"gui_set\", \"midi\", \"mouse\", \"paint\", "
                               "\"pin_request\"");
  }
  if (!json.contains("frame")) c.Fail(where, "needs \"frame\"");
  event.frame = c.Whole(json["frame"], where + ".frame", 0, INT64_MAX);
  // Returns before "to" is asked for, because each key of "gui_set" is a reference that names its
  // own module.
  if (json.contains("gui_set")) {
    c.Keys(json, where, {"frame", "gui_set"});
    event.kind = EventKind::kGuiSet;
    event.set = c.PinValues(json["gui_set"], where + ".gui_set");
    return event;
  }
  if (!json.contains("to")) c.Fail(where, "needs \"to\": the module (\"id\", or \"id:MIDI\" for MIDI)");
  event.to = c.Text(json["to"], where + ".to");
  if (json.contains("midi")) {
    c.Keys(json, where, {"frame", "to", "midi"});
    event.kind = EventKind::kMidi;
    ReadMidi(c, json["midi"], where + ".midi", event);
  } else if (json.contains("mouse")) {
    c.Keys(json, where, {"frame", "to", "mouse", "point", "keys", "panel"});
    ReadMouse(c, json, where, event);
  } else if (json.contains("pin_request")) {
    c.Keys(json, where, {"frame", "to", "pin_request"});
    event.kind = EventKind::kPinRequest;
    event.pin = c.Text(json["pin_request"], where + ".pin_request");
  } else {
    // Exactly one kind was found above, so what remains here can only be "paint".
    c.Keys(json, where, {"frame", "to", "paint"});
    event.kind = EventKind::kPaint;
    event.has_panel = true;
    c.Pair(json["paint"], where + ".paint", 0, kPanelMax, event.width, event.height);
  }
  return event;
}

}  // namespace vk::host
