// The GUI object of a placement: created where the module has one (makeModule answers a record for
// type 2), with the same host handle as the DSP object so that its requests find this instance.
#include "host/host_error.h"
#include "host/host_registry.h"
#include "host/instance.h"

namespace vk::host {

void Instance::CreateGui() {
  if (Generation() != 2 || library_->MakeModule() == nullptr) return;
  void* record = library_->MakeModule()(0, OBJ_GUI, &HostCallbackEntry, handle_);
  if (record == nullptr) return;  // the module has no GUI object
  auto* gui = static_cast<GuiEntryRecord*>(record);
  if (gui->magic != kGuiMagic || gui->dispatcher == nullptr) {
    throw HostError("module \"" + id_ + "\" (" + library_->Path().filename().string() +
                    "): makeModule type 2 answered a record that is not a GUI entry record");
  }
  gui_record_ = gui;
  HostRegistry::SetGuiRecord(handle_, gui_record_);
}

void Instance::OpenGui(bool restored) { CallGui(GUI_OPEN, restored ? 1 : 0); }

intptr_t Instance::CallGui(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (gui_record_ == nullptr) return 0;
  return gui_record_->dispatcher(gui_record_, opcode, index, value, ptr, opt);
}

void Instance::CloseGui() {
  if (gui_record_ == nullptr) return;
  GuiEntryRecord* record = gui_record_;
  record->dispatcher(record, GUI_CLOSE, 0, 0, nullptr, 0);
  gui_record_ = nullptr;  // destroyed: requests still made during the close were served
  HostRegistry::SetGuiRecord(handle_, nullptr);
}

void Instance::SendToDsp(int32_t size, void* data) {
  if (record2_ != nullptr) record2_->dispatcher(record2_, DSP_GUI_MESSAGE, size, 0, data, 0);
}

}  // namespace vk::host
