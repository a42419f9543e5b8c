/*
 * Builds a description of a module by questioning a live object through its dispatcher. Describe
 * makes a temporary object with no host callback, hands its dispatcher to ReadPinDescriptions, and
 * then closes the object with the close opcode of its kind. Texts are copied into strings on the
 * way, so they stay readable after the object that supplied them is closed. Generation 1 has to
 * create the object before it can ask for anything, while generation 2 answers its properties from
 * a library export first.
 */
#include "host/module_description.h"

#include "host/host_error.h"
#include "host/path_text.h"

namespace vk::host {
namespace {

// Keeps a missing text apart from an empty one: null gives nullopt, "" gives an empty string.
std::optional<std::string> Text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Past this many descriptions a module is taken to answer every index (a fault of the module).
constexpr int32_t kMaxPins = 4096;

}  // namespace

std::vector<PinDescription> ReadPinDescriptions(DispatcherRoutine dispatcher, void* record, int generation) {
  std::vector<PinDescription> pins;
  int32_t dsp_count = 0;
  // The first index answered with 0 ends the list, so the descriptions have no gaps and
  // pins[i].index equals i.
  for (int32_t d = 0; d < kMaxPins; ++d) {
    // Zeroed anew for each pin, so a field the module leaves alone reads as null or 0 and not as
    // the previous pin's value.
    PinProperties properties{};
    if (dispatcher(record, DSP_GET_PIN_PROPERTIES, d, 0, &properties, 0.0f) == 0) break;
    PinDescription pin;
    pin.index = d;
    pin.name = properties.name != nullptr ? properties.name : "";
    pin.direction = properties.direction;
    pin.datatype = properties.datatype;
    pin.default_text = Text(properties.defaultText);
    pin.range_text = Text(properties.rangeText);
    // Generation 1 has no pin flags: every description is a DSP pin.
    pin.flags = generation == 1 ? 0 : properties.flags;
    pin.variable = properties.variable;
    // A pin counts as GUI-only when PF_GUI is set without PF_GUI_AND_DSP. Three pins with flags 0,
    // PF_GUI and PF_GUI | PF_GUI_AND_DSP get the DSP numbers 0, -1 and 1.
    const bool dsp_side = (pin.flags & PF_GUI) == 0 || (pin.flags & PF_GUI_AND_DSP) != 0;
    pin.dsp_index = dsp_side ? dsp_count++ : -1;
    pins.push_back(std::move(pin));
  }
  return pins;
}

ModuleDescription Describe(const ModuleLibrary& library) {
  ModuleDescription description;
  description.file = PathText(library.Path().filename());
  description.generation = library.Generation();
  const std::string where = PathText(library.Path());

  if (library.Generation() == 1) {
    auto* record = static_cast<Gen1EntryRecord*>(library.Main()(nullptr));
    if (record == nullptr) throw HostError(where + ": main created no object");
    Gen1ModuleProperties properties{};
    // A refusal is only remembered here: the exception waits until the object has been closed.
    const bool described = record->dispatcher(record, G1_GET_MODULE_PROPERTIES, 0, 0, &properties, 0) != 0;
    if (described) {
      description.name = properties.name != nullptr ? properties.name : "";
      description.id = properties.id != nullptr ? properties.id : "";
      description.about = properties.about != nullptr ? properties.about : "";
    }
    description.pins = ReadPinDescriptions(record->dispatcher, record, 1);
    record->dispatcher(record, G1_CLOSE, 0, 0, nullptr, 0);
    if (!described) throw HostError(where + ": the module gives no description");
    return description;
  }

  ModuleProperties properties{};
  if (library.GetModuleProperties()(0, &properties) == 0) {
    throw HostError(where + ": getModuleProperties(0) answers 0: no module in this library");
  }
  description.name = properties.name != nullptr ? properties.name : "";
  description.id = properties.id != nullptr ? properties.id : "";
  description.about = properties.about != nullptr ? properties.about : "";
  description.flags = properties.flags;
  description.sdk_version = properties.sdkVersion;

  auto* record = static_cast<DspEntryRecord*>(library.MakeModule()(0, OBJ_DSP, nullptr, 0));
  if (record == nullptr) throw HostError(where + ": makeModule created no DSP object");
  // The pins must be read before the close below, which ends the object the dispatcher works on.
  description.pins = ReadPinDescriptions(record->dispatcher, record, 2);
  record->dispatcher(record, DSP_CLOSE, 0, 0, nullptr, 0);

  // The GUI object is made only to learn whether there is one, and is closed at once. A null
  // answer is no error here.
  if (auto* gui = static_cast<GuiEntryRecord*>(library.MakeModule()(0, OBJ_GUI, nullptr, 0));
      gui != nullptr) {
    description.has_gui = true;
    gui->dispatcher(gui, GUI_CLOSE, 0, 0, nullptr, 0);
  }
  return description;
}

const char* DirectionName(int32_t direction) {
  switch (direction) {
    case DIR_IN:
      return "in";
    case DIR_OUT:
      return "out";
    case DIR_PARAMETER:
      return "parameter";
    // The number comes from the module, so it may be outside the known values.
    default:
      return "unknown";
  }
}

const char* DatatypeName(int32_t datatype) {
  switch (datatype) {
    case DT_ENUM:
      return "enum";
    case DT_TEXT:
      return "text";
    case DT_MIDI:
      return "midi";
    case DT_BOOL:
      return "bool";
    case DT_FSAMPLE:
      return "fsample";
    case DT_FLOAT:
      return "float";
    case DT_INT:
      return "int";
    default:
      return "unknown";
  }
}

}  // namespace vk::host
