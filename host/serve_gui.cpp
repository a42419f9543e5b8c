#include "host/serve_gui.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/host_error.h"

namespace vk::host {
namespace {

// Whether a write leaves the value as it was: texts by their bytes, floats by their bits (so that a NaN
// written twice settles too), the integer types by their value.
bool Same(const PinDescription& d, const PinValue& a, const PinValue& b) {
  switch (d.datatype) {
    case DT_TEXT:
      return a.text == b.text;
    case DT_FLOAT:
      // Both numbers are narrowed first, so a double 0.1 equals a stored 0.1f. Comparing bits also
      // makes 0.0 and -0.0 different values: writing one over the other counts as a change.
      return std::bit_cast<uint32_t>(static_cast<float>(a.number)) ==
             std::bit_cast<uint32_t>(static_cast<float>(b.number));
    default:
      // Fractions are dropped before comparing, so 2.3 and 2.9 count as the same value.
      return static_cast<int64_t>(a.number) == static_cast<int64_t>(b.number);
  }
}

// The 32-bit word request 14 answers: a float's bits, or the integer.
int32_t Word(const PinDescription& d, const PinValue& v) {
  // 1.0 is answered as 0x3F800000, not as 1.
  if (d.datatype == DT_FLOAT) return std::bit_cast<int32_t>(static_cast<float>(v.number));
  if (d.datatype == DT_BOOL) return v.number != 0.0 ? 1 : 0;
  // Going through 64 bits lets a number beyond the 32-bit range wrap (4294967295 becomes -1),
  // where a direct conversion from double would be undefined.
  return static_cast<int32_t>(static_cast<int64_t>(v.number));
}

// A text of the module: read up to its end, or at most a path's worth of bytes.
std::string BoundedText(const void* ptr) {
  std::string text;
  if (const auto* p = static_cast<const char*>(ptr); p != nullptr) {
    // The count is tested before the byte is read, so a text without an end is never read past its
    // first 4096 bytes.
    for (size_t i = 0; i < 4096 && p[i] != '\0'; ++i) text.push_back(p[i]);
  }
  return text;
}

nlohmann::ordered_json PinFields(const LivePin& pin) {
  return {{"pin", pin.description.name}, {"pin_index", pin.description.index}};
}

// The GUI requests the contract lists (8 among them, which it says is never made, is not).
bool Listed(int32_t opcode) {
  switch (opcode) {
    case GHOST_REDRAW:
    case GHOST_SEND_TO_DSP:
    case GHOST_SET_PANEL_SIZE:
    case GHOST_PANEL_OPTION:
    case GHOST_SET_PIN_TEXT:
    case GHOST_GET_PIN_TEXT:
    case GHOST_TEXT_LIST_OPEN:
    case GHOST_GET_PIN_VALUE:
    case GHOST_SET_PIN_VALUE:
    case GHOST_TEXT_LIST_PATH:
    case GHOST_GET_PIN_WIDE_TEXT:
    case GHOST_CAPTURE_MOUSE:
    case GHOST_RELEASE_MOUSE:
    case GHOST_IS_MOUSE_CAPTURED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A float is shown at the precision the pin's word has, so 0.1 is logged as 0.10000000149011612.
nlohmann::ordered_json GuiValueJson(const PinDescription& pin, const PinValue& value) {
  if (pin.datatype == DT_TEXT) return value.text;
  if (pin.datatype == DT_FLOAT) return static_cast<double>(static_cast<float>(value.number));
  return static_cast<int64_t>(value.number);
}

void GuiRequestServer::Log(const Instance& instance, const char* request,
                           const nlohmann::ordered_json& fields) {
  if (log_ != nullptr) log_->Write(scheduler_.Clock(), instance.Id(), request, fields);
}

intptr_t GuiRequestServer::Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  if (foreign_answer_ && !Listed(opcode)) {
    unlisted_.push_back(opcode);
    Log(instance, "gui_request",
        {{"opcode", opcode}, {"index", index}, {"value", value}, {"answer", *foreign_answer_}});
    return *foreign_answer_;
  }
  switch (opcode) {
    case GHOST_REDRAW:
      Log(instance, "redraw", nlohmann::ordered_json::object());
      return 0;
    case GHOST_SEND_TO_DSP:
      if (!OnHostThread()) {
        // Another thread: the DSP object takes it on the host's thread, after the block.
        Delivery message;
        message.instance = &instance;
        message.size = index;
        message.elsewhere = true;
        message.to_dsp = true;
        if (index < 0 || index > kMaxMessageBytes || (index > 0 && ptr == nullptr)) {
          message.error = "no data of that size";
        } else {
          const auto* bytes = static_cast<const unsigned char*>(ptr);
          message.data.assign(bytes, bytes + index);
        }
        Mail(std::move(message));
        return 0;
      }
      if (index < 0 || (index > 0 && ptr == nullptr)) {
        Log(instance, "message_to_dsp", {{"size", index}, {"error", "no data of that size"}});
        return 0;
      }
      Log(instance, "message_to_dsp", {{"size", index}});
      instance.SendToDsp(index, ptr);
      return 0;
    case GHOST_SET_PANEL_SIZE:
    case GHOST_PANEL_OPTION:
    case GHOST_TEXT_LIST_OPEN:
      Log(instance, "gui_request", {{"opcode", opcode}, {"index", index}, {"value", value}});
      return 0;
    case GHOST_TEXT_LIST_PATH:
      Log(instance, "gui_request", {{"opcode", opcode}, {"text", BoundedText(ptr)}});
      return 0;
    case GHOST_EXTRA:  // never made: logged, nothing read
      Log(instance, "gui_request", {{"opcode", opcode}, {"index", index}, {"value", value}});
      return 0;
    case GHOST_SET_PIN_TEXT:
      return SetText(instance, index, static_cast<const char*>(ptr));
    case GHOST_GET_PIN_TEXT: {
      const LivePin* pin = instance.GuiPin(index);
      instance.gui.text =
          pin != nullptr && pin->description.datatype == DT_TEXT ? pin->gui.text : std::string();
      return reinterpret_cast<intptr_t>(instance.gui.text.c_str());
    }
    case GHOST_GET_PIN_VALUE:
      return GetValue(instance, index, ptr);
    case GHOST_SET_PIN_VALUE:
      return SetValue(instance, index, value, opt);
    case GHOST_GET_PIN_WIDE_TEXT:
      return GetWideText(instance, index, value, ptr);
    case GHOST_CAPTURE_MOUSE:
      instance.gui.mouse_captured = true;
      Log(instance, "capture_mouse", nlohmann::ordered_json::object());
      return 0;
    case GHOST_RELEASE_MOUSE:
      instance.gui.mouse_captured = false;
      Log(instance, "release_mouse", nlohmann::ordered_json::object());
      return 0;
    case GHOST_IS_MOUSE_CAPTURED:
      return instance.gui.mouse_captured ? 1 : 0;
    default:
      return 0;  // unknown requests
  }
}

intptr_t GuiRequestServer::ServeOwn(Instance& instance, bool gui, int32_t request, int32_t value, void* ptr) {
  if (foreign_answer_ || !OnHostThread()) return 0;
  switch (request) {
    case OWN_DIALOG_ANSWER:
      return gui ? DialogAnswer(instance, static_cast<const DialogRequest*>(ptr)) : 0;
    case OWN_NOTE:
      Log(instance, gui ? "gui_note" : "dsp_note", {{"value", value}, {"text", BoundedText(ptr)}});
      return 1;
    default:
      return 0;
  }
}

intptr_t GuiRequestServer::DialogAnswer(Instance& instance, const DialogRequest* request) {
  const int32_t answer = instance.gui.dialog_answer;
  if (log_ != nullptr) {
    // The caption and the text are the module's, read as any text of it.
    nlohmann::ordered_json fields{{"caption", BoundedText(request != nullptr ? request->caption : nullptr)},
                                  {"text", BoundedText(request != nullptr ? request->text : nullptr)}};
    fields["answer"] = answer == kDialogOk       ? nlohmann::ordered_json("OK")
                       : answer == kDialogCancel ? nlohmann::ordered_json("Cancel")
                                                 : nlohmann::ordered_json();
    Log(instance, "dialog", fields);
  }
  return answer;
}

// The word is both stored through the pointer and returned. A missing pin or null pointer returns
// 0 and stores nothing, so the return value alone does not tell a failure from a pin holding 0.
intptr_t GuiRequestServer::GetValue(Instance& instance, int32_t index, void* word) {
  const LivePin* pin = instance.GuiPin(index);
  if (pin == nullptr || word == nullptr) return 0;
  const int32_t bits = Word(pin->description, pin->gui);
  std::memcpy(word, &bits, sizeof bits);
  return bits;
}

intptr_t GuiRequestServer::SetValue(Instance& instance, int32_t index, int32_t value, float opt) {
  LivePin* pin = instance.GuiPin(index);
  // -1 stands for a missing pin, so the one test below turns down both that and a pin of another
  // type.
  const int32_t type = pin != nullptr ? pin->description.datatype : -1;
  if (type != DT_FLOAT && type != DT_INT && type != DT_ENUM && type != DT_BOOL) {
    Log(instance, "gui_set",
        {{"pin_index", index},
         {"error",
          pin == nullptr ? "no GUI pin " + std::to_string(index) : std::string("not a number pin")}});
    return 0;
  }
  // An integer write passes value (and opt 0), a float write opt (and value 0): the pin's type says which
  // it takes, and a write of the other kind is converted.
  PinValue v;
  if (type == DT_FLOAT) {
    // A nonzero value wins over opt: value 3 gives 3.0, value 0 with opt 0.5 gives 0.5. The
    // integer passes through float, so 16777217 becomes 16777216.
    v.number = value != 0 ? static_cast<double>(static_cast<float>(value)) : static_cast<double>(opt);
  } else if (type == DT_BOOL) {
    // Either argument being nonzero means true, so opt 0.25 gives 1.
    v.number = value != 0 || opt != 0.0f ? 1.0 : 0.0;
  } else {
    // opt 2.9 gives 2. The negated comparison also catches NaN: for that, or a magnitude of 2^31
    // or more, the conversion to an integer is skipped and value is taken, which is 0 for a float
    // write.
    v.number = value != 0 || !(std::fabs(opt) < 2147483648.0f) ? value : static_cast<int32_t>(opt);
  }
  // Logged before Write, while the pin still holds its old value; afterwards "changed" would
  // compare the new value with itself. Writes that change nothing are logged too.
  if (log_ != nullptr) {
    nlohmann::ordered_json fields = PinFields(*pin);
    fields["value"] = GuiValueJson(pin->description, v);
    fields["changed"] = !Same(pin->description, pin->gui, v);
    Log(instance, "gui_set", fields);
  }
  Write(instance, *pin, v);
  return 0;
}

intptr_t GuiRequestServer::SetText(Instance& instance, int32_t index, const char* text) {
  LivePin* pin = instance.GuiPin(index);
  if (pin == nullptr || pin->description.datatype != DT_TEXT) {
    Log(instance, "gui_set",
        {{"pin_index", index},
         {"error", pin == nullptr ? "no GUI pin " + std::to_string(index) : std::string("not a text pin")}});
    return 0;
  }
  PinValue v;
  if (text != nullptr) v.text = text;  // null: the empty text
  if (log_ != nullptr) {
    nlohmann::ordered_json fields = PinFields(*pin);
    fields["value"] = v.text;
    fields["changed"] = pin->gui.text != v.text;
    Log(instance, "gui_set", fields);
  }
  Write(instance, *pin, v);
  return 0;
}

intptr_t GuiRequestServer::GetWideText(Instance& instance, int32_t index, int32_t size, void* buffer) {
  const LivePin* pin = instance.GuiPin(index);
  if (pin == nullptr || pin->description.datatype != DT_TEXT || size < 0) return 0;
  // The 8-bit text widened byte by byte.
  const std::string& text = pin->gui.text;
  // Size 0 asks for the length, in characters and without the terminator.
  if (size == 0) return static_cast<intptr_t>(text.size());
  if (buffer == nullptr) return 0;
  auto* out = static_cast<char16_t*>(buffer);
  const size_t n = std::min(text.size(), static_cast<size_t>(size));
  // The step through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  // The terminator is written only if there is room: "abc" fills a buffer of 3 without one and
  // needs 4 to be ended. A text cut short is still answered with 1.
  if (n < static_cast<size_t>(size)) out[n] = u'\0';
  return 1;
}

void GuiRequestServer::Write(Instance& holder, LivePin& pin, const PinValue& value) {
  if (!failure_.empty() || Same(pin.description, pin.gui, value)) return;
  pin.gui = value;
  if (const int32_t dsp = pin.description.dsp_index; dsp >= 0) {
    // The DSP object holds the pin too: it takes the value at the next block boundary.
    const int32_t t = scheduler_.BlockStart();
    holder.Post(ValueChange(t, dsp, pin.gui));
  }
  if (closing_ || !holder.HasGui()) return;
  reports_.push_back(Report{&holder, pin.description.index});
  if (reports_.size() > kMaxReportDepth) {
    Fail();
    reports_.pop_back();
    return;
  }
  Log(holder, "gui_pin_change", PinFields(pin));
  holder.CallGui(GUI_PIN_CHANGE, pin.description.index);
  reports_.pop_back();
  if (!failure_.empty()) return;
  const PinValue current = pin.gui;  // what the pin holds now that its holder has seen it
  for (const GuiTarget& target : pin.gui_links) {
    if (LivePin* to = target.instance->GuiPin(target.pin); to != nullptr)
      Write(*target.instance, *to, current);
  }
}

// Only records the reason; the nested writes then return one by one as they find it set.
void GuiRequestServer::Fail() {
  std::vector<const Instance*> modules;
  // Each module is named once, in the order of its first report.
  for (const Report& r : reports_) {
    if (std::find(modules.begin(), modules.end(), r.instance) == modules.end()) modules.push_back(r.instance);
  }
  std::string names;
  for (const Instance* m : modules)
    names += (names.empty() ? "\"" : ", \"") + m->Id() + "\" (" + m->ModuleName() + ")";
  std::string last;
  // Only the last eight reports are spelled out: of 20, those at 12 to 19.
  const size_t from = reports_.size() > 8 ? reports_.size() - 8 : 0;
  for (size_t i = from; i < reports_.size(); ++i) {
    const Instance& m = *reports_[i].instance;
    const LivePin* pin = const_cast<Instance&>(m).GuiPin(reports_[i].pin);
    last += (i == from ? "" : " -> ") + m.Id() + ":" + (pin != nullptr ? pin->description.name : "?");
  }
  failure_ = "GUI pin changes kept reporting one another " + std::to_string(kMaxReportDepth) +
             " deep without settling, through module(s) " + names + "; the last changes: " + last;
}

void GuiRequestServer::ThrowIfFailed() const {
  if (!failure_.empty()) throw HostError(failure_);
}

// Answers 1 if the message was queued, 0 if refused. Even on the host's thread the GUI object is
// not called here, only from DeliverFromDsp.
intptr_t GuiRequestServer::MessageFromDsp(Instance& instance, int32_t size, const void* data) {
  Delivery message;
  message.instance = &instance;
  message.size = size;
  if (size < 0 || size > kMaxMessageBytes || (size > 0 && data == nullptr)) {
    message.error = "no data of that size";
  } else if (!instance.HasGui()) {
    message.error = "the module has no GUI object";
  }
  if (OnHostThread()) {
    if (!message.error.empty()) {
      Log(instance, "message_to_gui", {{"size", size}, {"error", message.error}});
      return 0;
    }
    Log(instance, "message_to_gui", {{"size", size}});
  } else {
    // Logging is left to HandOver, so a refused message from another thread is mailed too,
    // carrying only its error.
    message.elsewhere = true;
  }
  if (message.error.empty()) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    message.data.assign(bytes, bytes + size);  // copied before the lock is taken
  }
  const bool sent = message.error.empty();
  Mail(std::move(message));
  return sent ? 1 : 0;
}

void GuiRequestServer::Mail(Delivery delivery) {
  const std::lock_guard held(mail_lock_);
  pending_.push_back(std::move(delivery));
  mail_waiting_.store(true, std::memory_order_release);
}

// The value travels with the delivery, so the GUI pins receive it as it was when announced,
// whatever the output does before then.
void GuiRequestServer::OutputAnnounced(const LivePin& output, const PinValue& value) {
  for (const GuiTarget& target : output.dsp_to_gui) {
    Delivery change;
    change.instance = target.instance;
    change.pin = target.pin;
    change.value = value;
    Mail(std::move(change));
  }
}

void GuiRequestServer::DeliverFromDsp() {
  // A block that sent nothing takes no lock (the LV2 bridge runs this inside its run()). Mail sent on
  // this thread is always seen here; mail from another thread that is not seen yet waits for the next
  // block, as mail sent just after the lock was taken does.
  if (!mail_waiting_.load(std::memory_order_acquire)) return;
  std::vector<Delivery> now;
  {
    // What the deliveries make the DSP objects send waits for the next block.
    const std::lock_guard held(mail_lock_);
    now.swap(pending_);
    mail_waiting_.store(false, std::memory_order_relaxed);
  }
  for (Delivery& d : now) {
    if (!failure_.empty()) return;
    HandOver(d);
  }
}

// Tells three kinds apart: a message to the DSP object, a message to the GUI object (negative pin)
// and a pin change. Messages from other threads get their log entry here, as they had none when
// sent.
void GuiRequestServer::HandOver(Delivery& d) {
  if (d.elsewhere) {
    const char* request = d.to_dsp ? "message_to_dsp" : "message_to_gui";
    nlohmann::ordered_json fields{{"size", d.size}, {"thread", "module"}};
    if (!d.error.empty()) fields["error"] = d.error;
    Log(*d.instance, request, fields);
    if (!d.error.empty()) return;
  }
  if (d.to_dsp) {
    d.instance->SendToDsp(static_cast<int32_t>(d.data.size()), d.data.data());
  } else if (d.pin < 0) {
    d.data.push_back(0);  // a message is never read past its end, but a text one ends here
    // The added zero is not counted: 5 bytes are stored as 6 and announced as 5. It also gives an
    // empty message a valid pointer.
    d.instance->CallGui(GUI_DSP_MESSAGE, static_cast<int32_t>(d.data.size() - 1), 0, d.data.data());
  } else if (LivePin* pin = d.instance->GuiPin(d.pin); pin != nullptr) {
    // Takes the same route as a GUI object's own write, so an equal value is dropped and a new one
    // is reported and passed along the links.
    Write(*d.instance, *pin, d.value);
  }
}

}  // namespace vk::host
