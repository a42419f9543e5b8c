/*
 * Plays the host side for GUI objects: a module's requests come in through one static callback,
 * are traced by handle to a host and an object, and are answered from stored pin words and texts.
 * Numeric values live as raw 32-bit words, and linked pins each hold a copy that writes keep
 * equal. A changed word is stored in all holders first and then reported to them from inside the
 * write, so a module that writes while handling a report nests another write. Objects must be
 * added before they are linked, written or opened.
 */
#include "tests/support/scripted_gui_host.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vk::test {
namespace {

// A handle is host id * 4096 + object number, so object 5 of host 2 has handle 8197; object
// numbers must stay below 4096, or they would decode as the next host's.
constexpr int32_t kObjectsPerHost = 4096;

// Slots are appended and later nulled but not erased, because a host's id is its index here.
std::vector<ScriptedGuiHost*>& Hosts() {
  static std::vector<ScriptedGuiHost*> hosts;
  return hosts;
}

// A pin's starting word from its default text, read as its data type reads it.
int32_t DefaultWord(const host::PinDescription& pin) {
  if (!pin.default_text || pin.default_text->empty()) return 0;
  const char* text = pin.default_text->c_str();
  switch (pin.datatype) {
    case DT_FLOAT:
      return std::bit_cast<int32_t>(std::strtof(text, nullptr));
    case DT_BOOL:
      return std::strcmp(text, "true") == 0 ? 1 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    default:
      return static_cast<int32_t>(std::strtol(text, nullptr, 10));
  }
}

}  // namespace

struct ScriptedGuiHost::Object {
  std::string name;
  // Null until the library has made the object, and again once it was closed through Dispatch;
  // code that reports changes has to check it.
  GuiEntryRecord* record = nullptr;
  std::vector<host::PinDescription> pins;
  std::vector<int32_t> words;
  std::vector<std::string> texts;
  // Each pin lists all the others of its net, so one lookup finds the whole net without following
  // links further.
  std::vector<std::vector<Member>> links;  // per pin: the other pins holding its value
  // Kept apart from the pin's text so that the pointer handed to the module survives a later
  // change of that text; the object's next text request overwrites it.
  std::string text_answer;                 // the text request 7 answered last
  bool captured = false;
};

ScriptedGuiHost::ScriptedGuiHost() : id_(static_cast<int32_t>(Hosts().size())) { Hosts().push_back(this); }

// Objects already closed through Dispatch have a null record and are only deleted. The host's slot
// is emptied last, so requests made during a close still reach Serve.
ScriptedGuiHost::~ScriptedGuiHost() {
  for (Object* object : objects_) {
    if (object->record != nullptr) object->record->dispatcher(object->record, GUI_CLOSE, 0, 0, nullptr, 0.0f);
    delete object;
  }
  Hosts()[static_cast<size_t>(id_)] = nullptr;
}

int32_t ScriptedGuiHost::Handle(int32_t object) const { return id_ * kObjectsPerHost + object; }

intptr_t VK_CDECL ScriptedGuiHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                            void* ptr, float opt) {
  const int32_t handle = static_cast<const GuiEntryRecord*>(record)->hostHandle;
  const int32_t host = handle / kObjectsPerHost;
  // A handle that names no living host is answered with 0, as after the host was destroyed.
  if (handle < 0 || static_cast<size_t>(host) >= Hosts().size() || Hosts()[host] == nullptr) return 0;
  return Hosts()[static_cast<size_t>(host)]->Serve(handle % kObjectsPerHost, opcode, index, value, ptr, opt);
}

int32_t ScriptedGuiHost::Add(const host::ModuleLibrary& library, const std::string& name) {
  auto* object = new Object;
  object->name = name;
  object->pins = host::Describe(library).pins;
  for (const host::PinDescription& pin : object->pins) {
    object->words.push_back(DefaultWord(pin));
    object->texts.push_back(pin.datatype == DT_TEXT ? pin.default_text.value_or("") : "");
  }
  object->links.resize(object->pins.size());
  const auto number = static_cast<int32_t>(objects_.size());
  // The object is listed before the library makes it, because the module may already send requests
  // from its constructor and Serve looks the object up by number. Pins, words and texts are
  // complete by then for the same reason.
  objects_.push_back(object);
  object->record = static_cast<GuiEntryRecord*>(library.MakeModule()(0, OBJ_GUI, &Callback, Handle(number)));
  // On failure the entry stays in the list, so its number is used up and the next object gets the
  // one after it.
  return object->record != nullptr ? number : -1;
}

void ScriptedGuiHost::Open(int32_t object, bool restored) { Dispatch(object, GUI_OPEN, restored ? 1 : 0); }

// Joins two whole nets, not just two pins. With a and b already linked, linking b to c gives each
// of the three a list of the other two, and c takes b's word. Only the words are joined; texts
// stay with each object.
void ScriptedGuiHost::Link(int32_t a, int32_t pin_a, int32_t b, int32_t pin_b) {
  std::vector<Member> net = Net(a, pin_a);
  for (const Member& m : Net(b, pin_b)) net.push_back(m);
  for (const Member& m : net) {
    auto& links = objects_[static_cast<size_t>(m.object)]->links[static_cast<size_t>(m.pin)];
    links.clear();
    for (const Member& other : net) {
      if (other.object != m.object || other.pin != m.pin) links.push_back(other);
    }
    objects_[static_cast<size_t>(m.object)]->words[static_cast<size_t>(m.pin)] = Int(a, pin_a);
  }
}

// The pin asked for comes first, which is why Write reports to the writer before the other
// holders. The copy keeps a caller's loop valid when links change meanwhile.
std::vector<ScriptedGuiHost::Member> ScriptedGuiHost::Net(int32_t object, int32_t pin) const {
  std::vector<Member> net{{object, pin}};
  for (const Member& m : objects_[static_cast<size_t>(object)]->links[static_cast<size_t>(pin)]) {
    net.push_back(m);
  }
  return net;
}

void ScriptedGuiHost::SetFloat(int32_t object, int32_t pin, float value) {
  Write(object, pin, std::bit_cast<int32_t>(value));
}

void ScriptedGuiHost::SetInt(int32_t object, int32_t pin, int32_t value) { Write(object, pin, value); }

void ScriptedGuiHost::StoreFloat(int32_t object, int32_t pin, float value) {
  StoreInt(object, pin, std::bit_cast<int32_t>(value));
}

// Bypasses Write, so neither the holders nor on_dsp_write hear of the value, yet linked pins still
// agree.
void ScriptedGuiHost::StoreInt(int32_t object, int32_t pin, int32_t value) {
  for (const Member& m : Net(object, pin)) {
    objects_[static_cast<size_t>(m.object)]->words[static_cast<size_t>(m.pin)] = value;
  }
}

// Each half goes through Write, so a pin already at 1.0 reports only the release.
void ScriptedGuiHost::Click(int32_t object, int32_t pin) {
  SetFloat(object, pin, 1.0f);
  SetFloat(object, pin, 0.0f);
}

float ScriptedGuiHost::Float(int32_t object, int32_t pin) const {
  return std::bit_cast<float>(Int(object, pin));
}

int32_t ScriptedGuiHost::Int(int32_t object, int32_t pin) const {
  return objects_[static_cast<size_t>(object)]->words[static_cast<size_t>(pin)];
}

const std::string& ScriptedGuiHost::Text(int32_t object, int32_t pin) const {
  return objects_[static_cast<size_t>(object)]->texts[static_cast<size_t>(pin)];
}

const host::PinDescription& ScriptedGuiHost::Pin(int32_t object, int32_t pin) const {
  return objects_[static_cast<size_t>(object)]->pins[static_cast<size_t>(pin)];
}

// The object must still have its record. After a close the record is forgotten, so that neither
// the destructor nor a later report calls into it.
intptr_t ScriptedGuiHost::Dispatch(int32_t object, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
  GuiEntryRecord* record = objects_[static_cast<size_t>(object)]->record;
  const intptr_t result = record->dispatcher(record, opcode, index, value, ptr, opt);
  if (opcode == GUI_CLOSE) objects_[static_cast<size_t>(object)]->record = nullptr;
  return result;
}

void ScriptedGuiHost::Write(int32_t object, int32_t pin, int32_t word) {
  // This is also what ends a loop of linked modules echoing the same value. Words are compared as
  // bits, so 0.0 and -0.0 count as different.
  if (Int(object, pin) == word) return;  // unchanged: nothing to report
  const std::vector<Member> net = Net(object, pin);
  // All holders are updated before the first report, so a module that reads a linked pin in its
  // handler finds the new value. on_dsp_write is called once per holder that has both flags, even
  // when the depth limit below stops the reports.
  for (const Member& m : net) {
    Object& holder = *objects_[static_cast<size_t>(m.object)];
    holder.words[static_cast<size_t>(m.pin)] = word;
    const int32_t flags = holder.pins[static_cast<size_t>(m.pin)].flags;
    if ((flags & PF_GUI) != 0 && (flags & PF_GUI_AND_DSP) != 0 && on_dsp_write)
      on_dsp_write(m.object, m.pin, word);
  }
  // depth_ counts the reports under way. With the limit at 64, a write made inside the 64th nested
  // report is stored but goes no further; only the first such chain is kept in `failure`.
  if (depth_ >= max_depth) {
    if (failure.empty()) {
      failure = "GUI pin reports nest deeper than " + std::to_string(max_depth) + ":";
      for (const std::string& name : chain_) failure += " " + name;
    }
    return;
  }
  for (const Member& m : net) {
    Object& holder = *objects_[static_cast<size_t>(m.object)];
    if (holder.record == nullptr) continue;
    ++depth_;
    chain_.push_back(holder.name);
    ++reports;
    // The report carries no value, so the module has to ask for it. If a handler writes the pin
    // again, the inner write reports first, and holders later in this loop then read the newest
    // word.
    holder.record->dispatcher(holder.record, GUI_PIN_CHANGE, m.pin, 0, nullptr, 0.0f);
    chain_.pop_back();
    --depth_;
  }
}

intptr_t ScriptedGuiHost::Serve(int32_t object, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  if (object < 0 || static_cast<size_t>(object) >= objects_.size()) return 0;
  // Recorded before the index is checked, so requests for pins that do not exist show up too.
  requests.push_back({object, opcode, index, value, opt});
  Object& self = *objects_[static_cast<size_t>(object)];
  const bool pin_ok = index >= 0 && static_cast<size_t>(index) < self.pins.size();
  switch (opcode) {
    case GHOST_GET_PIN_VALUE:
      if (pin_ok && ptr != nullptr) std::memcpy(ptr, &self.words[static_cast<size_t>(index)], 4);
      return 0;
    case GHOST_SET_PIN_VALUE:
      if (pin_ok) {
        // A float pin's new value arrives in `opt`, other types' in `value`.
        const bool is_float = self.pins[static_cast<size_t>(index)].datatype == DT_FLOAT;
        Write(object, index, is_float ? std::bit_cast<int32_t>(opt) : value);
      }
      return 0;
    case GHOST_GET_PIN_TEXT:
      if (!pin_ok) return 0;
      self.text_answer = self.texts[static_cast<size_t>(index)];
      return reinterpret_cast<intptr_t>(self.text_answer.c_str());
    case GHOST_SET_PIN_TEXT:
      // A changed text is reported to the writing object alone, outside the nesting count; an
      // unchanged one is not reported.
      if (pin_ok && ptr != nullptr &&
          self.texts[static_cast<size_t>(index)] != static_cast<const char*>(ptr)) {
        self.texts[static_cast<size_t>(index)] = static_cast<const char*>(ptr);
        if (self.record != nullptr)
          self.record->dispatcher(self.record, GUI_PIN_CHANGE, index, 0, nullptr, 0.0f);
      }
      return 0;
    case GHOST_GET_PIN_WIDE_TEXT: {
      if (!pin_ok) return 0;
      const std::string& text = self.texts[static_cast<size_t>(index)];
      // A `value` of 0 asks for the length; otherwise it is the room in characters, so 3 copies
      // the first three of a longer text. No terminator is written.
      if (value == 0) return static_cast<intptr_t>(text.size());
      auto* out = static_cast<char16_t*>(ptr);
      const size_t n = std::min(text.size(), static_cast<size_t>(std::max(value, 0)));
      // Going through unsigned char keeps byte 0xE9 as 0x00E9 instead of sign-extending it to
      // 0xFFE9. Bytes are widened one by one, not decoded.
      for (size_t i = 0; out != nullptr && i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
      return 0;
    }
    case GHOST_SEND_TO_DSP:
      // For this request `index` carries the size of the block at `ptr`.
      if (on_message_to_dsp) on_message_to_dsp(object, index, ptr);
      return 0;
    case GHOST_CAPTURE_MOUSE:
      self.captured = true;
      return 0;
    case GHOST_RELEASE_MOUSE:
      self.captured = false;
      return 0;
    case GHOST_IS_MOUSE_CAPTURED:
      return self.captured ? 1 : 0;
    default:
      return 0;  // redraw and the requests this host only records
  }
}

}  // namespace vk::test
