// Binding the GUI side of a patch: GUI pin values, connections that reach GUI pins, and the link from a
// placement's DSP output to its own GUI input that their flags ask for.
#include <algorithm>

#include "host/host_error.h"
#include "host/patch_binding.h"

namespace vk::host {
namespace {

// The bits that mark a DSP output whose value the placement's own GUI object reads, and that GUI input.
constexpr int32_t kOwnGuiLink = PF_HOST_LINK | PF_OWN_LINK;

bool HasFlags(const PinDescription& d, int32_t flags) { return (d.flags & flags) == flags; }

void AddTarget(std::vector<GuiTarget>& targets, Instance* instance, int32_t pin) {
  const bool known = std::any_of(targets.begin(), targets.end(),
                                 [&](const GuiTarget& t) { return t.instance == instance && t.pin == pin; });
  if (!known) targets.push_back(GuiTarget{instance, pin});
}

}  // namespace

void PatchBinding::ConnectGui(const PinHandle& out, const PinHandle& in, const std::string& where) const {
  for (const PinHandle* end : {&out, &in}) {
    if (end->pin->IsGuiPin() && end->pin->description.dsp_index < 0 && !end->instance->HasGui()) {
      Fail(where, "pin \"" + end->pin->description.name + "\" of module \"" + end->instance->Id() + "\" (" +
                      end->instance->ModuleName() +
                      ") belongs to the GUI object only, and the module has no GUI object");
    }
  }
  const PinDescription& a = out.pin->description;
  const PinDescription& b = in.pin->description;
  const bool gui_out = out.pin->IsGuiPin() && out.instance->HasGui();
  const bool gui_in = in.pin->IsGuiPin() && in.instance->HasGui();
  if (a.dsp_index < 0 && !gui_in) {
    Fail(where, "\"" + out.instance->Id() + ":" + a.name +
                    "\" is an output of the GUI object only; it reaches GUI "
                    "inputs, and \"" +
                    in.instance->Id() + ":" + b.name + "\" is a pin of the DSP object only");
  }
  // A connection between two GUI pins joins them into one value: a write at either end reaches the
  // other, so a chained panel (a cell that clears its own input chainer) is heard upstream too.
  if (gui_out && gui_in) {
    AddTarget(out.pin->gui_links, in.instance, b.index);
    AddTarget(in.pin->gui_links, out.instance, a.index);
  }
  if (a.dsp_index >= 0 && gui_in) AddTarget(out.pin->dsp_to_gui, in.instance, b.index);
}

void PatchBinding::BindGuiValues() {
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      if (pin.IsGuiPin()) pin.gui = pin.value;
    }
  }
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    if (!m.gui) continue;
    const std::string where = "modules[" + std::to_string(i) + "] (\"" + m.id + "\").gui";
    Instance& instance = *instances_[i];
    if (!instance.HasGui()) {
      Fail(where, NoGuiObject(instance));
    }
    instance.gui.panel = GuiPanel{m.gui->width, m.gui->height};
    for (const auto& [name, json] : m.gui->pins) {
      const std::string reference = m.id + ":" + name;
      const PinHandle handle = Resolve(reference, PinRole::kGuiPin, where + ".pins", true);
      handle.pin->gui = ValueFor(handle, json, where + ".pins", reference);
      // One saved value for a pin both objects hold: the DSP object starts from it too.
      if (handle.pin->description.dsp_index >= 0) handle.pin->value = handle.pin->gui;
    }
  }
}

void PatchBinding::LinkOwnGuiPairs() {
  for (auto& instance : instances_) {
    if (!instance->HasGui()) continue;
    std::vector<LivePin*> outputs;
    std::vector<LivePin*> inputs;
    for (LivePin& pin : instance->Pins()) {
      const PinDescription& d = pin.description;
      if (!HasFlags(d, kOwnGuiLink)) continue;
      if (d.IsOutput() && d.dsp_index >= 0 && !pin.IsGuiPin()) outputs.push_back(&pin);
      if (!d.IsOutput() && d.dsp_index < 0 && pin.IsGuiPin()) inputs.push_back(&pin);
    }
    // The k-th such output feeds the k-th such input of its data type.
    std::vector<bool> taken(inputs.size(), false);
    for (LivePin* out : outputs) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        if (taken[k] || inputs[k]->description.datatype != out->description.datatype) continue;
        taken[k] = true;
        AddTarget(out->dsp_to_gui, instance.get(), inputs[k]->description.index);
        break;
      }
    }
  }
}

}  // namespace vk::host
