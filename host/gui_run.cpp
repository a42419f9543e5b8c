/*
 * Turns the patch's GUI events into bound calls, runs them between audio blocks and writes JSON
 * lines of the chosen GUI pins. Bind resolves references and sorts the events up front, so that a
 * render only walks two lists. For each block the caller then uses BeforeBlock, BlockFrames and
 * AfterBlock. Their cursors only move forward, so blocks must come in ascending order. Bound
 * events point into the patch, which must therefore outlive the run.
 */
#include "host/gui_run.h"

#include <algorithm>
#include <bit>

#include "host/host_error.h"
#include "host/io/paint_surface.h"
#include "host/render_limits.h"

namespace vk::host {
void GuiRun::Bind(const Patch& patch, const PatchBinding& binding, int64_t frames) {
  for (const PatchEvent& e : patch.events) {
    if (e.kind == EventKind::kSet || e.kind == EventKind::kMidi) {
      if (e.frame < frames) dsp_events_.emplace_back(static_cast<int32_t>(e.frame), e.where);
      continue;
    }
    // An event too far out for 32 bits is clamped, because it is still checked below before being
    // dropped.
    GuiEvent bound{static_cast<int32_t>(std::min<int64_t>(e.frame, INT32_MAX)), &e, nullptr, {}};
    if (e.kind == EventKind::kGuiSet) {
      for (const auto& [reference, json] : e.set) {
        const std::string where = e.where + ".gui_set";
        const PinHandle h = binding.Resolve(reference, PinRole::kGuiPin, where, true);
        if (!h.instance->HasGui()) binding.Fail(where, NoGuiObject(*h.instance));
        try {
          bound.set.emplace_back(h, ValueFromJson(json, h.pin->description));
        } catch (const HostError& error) {
          // The conversion error doesn't know its place in the patch, so it is raised again with
          // the event and pin named.
          binding.Fail(where, "pin \"" + reference + "\": " + error.what());
        }
      }
    } else {
      bound.instance = FindPlacement(binding.Instances(), e.to);
      if (bound.instance == nullptr)
        binding.Fail(e.where + ".to", "no module with id \"" + e.to + "\" in the patch");
      if (!bound.instance->HasGui())
        binding.Fail(e.where + ".to", NoGuiObject(*bound.instance) + " to paint or take the mouse");
      if (e.kind == EventKind::kPinRequest) {
        const PinHandle h =
            binding.Resolve(e.to + ":" + e.pin, PinRole::kGuiPin, e.where + ".pin_request", true);
        // The value is a filler: Run reads just the pin of this entry.
        bound.set.emplace_back(h, PinValue{});
      }
    }
    // Dropped only after the checks: with 48000 frames, a bad event at frame 48000 still fails the
    // render, and a good one is not kept.
    if (e.frame < frames) gui_events_.push_back(std::move(bound));
  }
  const auto by_frame = [](const auto& a, const auto& b) { return a.frame < b.frame; };
  std::stable_sort(gui_events_.begin(), gui_events_.end(), by_frame);
  std::stable_sort(dsp_events_.begin(), dsp_events_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Instances and patch modules are matched by index, so both must be in the same order. The dialog
// answer is set before OpenGui, to be in place while the object opens.
void GuiRun::Open(const Patch& patch, const std::vector<std::unique_ptr<Instance>>& instances) {
  for (size_t i = 0; i < instances.size(); ++i) {
    if (!instances[i]->HasGui()) continue;
    if (patch.modules[i].gui) instances[i]->gui.dialog_answer = patch.modules[i].gui->dialog;
    instances[i]->OpenGui(patch.modules[i].gui && patch.modules[i].gui->restored);
    server_.ThrowIfFailed();
  }
}

void GuiRun::Record(const std::vector<std::string>& pins, const std::string& where,
                    const PatchBinding& binding, std::ostream& out) {
  RecordFile file{&out, {}};
  for (const std::string& reference : pins) {
    const PinHandle h = binding.Resolve(reference, PinRole::kGuiPin, where, true);
    if (!h.instance->HasGui()) binding.Fail(where, NoGuiObject(*h.instance));
    file.pins.emplace_back(reference, h);
  }
  // Only the stream's address is kept, so the stream must outlive the later blocks.
  records_.push_back(std::move(file));
  WriteLine(records_.back(), 0, "open");
}

// Invalid UTF-8 in a text is replaced, where the default handler would throw. A pin listed twice
// gives one key.
void GuiRun::WriteLine(RecordFile& file, int64_t frame, const std::string& event) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& [reference, h] : file.pins)
    values[reference] = GuiValueJson(h.pin->description, h.pin->gui);
  nlohmann::ordered_json line{{"frame", frame}, {"event", event}, {"values", values}};
  *file.out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void GuiRun::WriteLines(int64_t frame, const std::string& event) {
  for (RecordFile& file : records_) WriteLine(file, frame, event);
}

// With events at 0 and 200, a start of 0 and 512 wanted, the answer is 200. Events at or before
// `start` are passed over, so they can't shorten the block to nothing.
int32_t GuiRun::BlockFrames(int32_t start, int32_t wanted) const {
  for (size_t i = next_gui_; i < gui_events_.size(); ++i) {
    if (gui_events_[i].frame > start) return std::min<int32_t>(wanted, gui_events_[i].frame - start);
  }
  return wanted;
}

void GuiRun::BeforeBlock(int32_t start) {
  while (next_gui_ < gui_events_.size() && gui_events_[next_gui_].frame <= start) {
    GuiEvent& event = gui_events_[next_gui_++];
    Run(event);
    server_.ThrowIfFailed();
    // Written after the failure check, so an event that failed the run leaves no line.
    WriteLines(event.frame, event.event->where);
  }
}

void GuiRun::Run(GuiEvent& bound) {
  const PatchEvent& e = *bound.event;
  if (e.kind == EventKind::kGuiSet) {
    for (auto& [h, value] : bound.set) server_.Write(*h.instance, *h.pin, value);
    return;
  }
  Instance& instance = *bound.instance;
  // The new size stays with the instance for later events that carry none.
  if (e.has_panel) instance.gui.panel = GuiPanel{e.width, e.height};
  switch (e.kind) {
    case EventKind::kPaint: {
      // Painted so that the paint code runs; what it drew is not kept. A panel larger than the largest
      // surface draws onto that much of itself.
      const auto side = [](int32_t size) { return std::clamp<int32_t>(size, 1, kMaxPaintSide); };
      const auto surface =
          PaintSurface::Create(side(instance.gui.panel.width), side(instance.gui.panel.height));
      instance.CallGui(GUI_PAINT, surface->Context(), 0, &instance.gui.panel);
      return;
    }
    case EventKind::kMouseDown:
      // The key bits travel unchanged in the float argument: keys of 1 arrive as the float whose
      // bit pattern is 1, not as 1.0.
      instance.CallGui(GUI_MOUSE_DOWN, e.x, e.y, &instance.gui.panel, std::bit_cast<float>(e.keys));
      return;
    case EventKind::kMouseMove:
      instance.CallGui(GUI_MOUSE_MOVE, e.x, e.y, &instance.gui.panel, std::bit_cast<float>(e.keys));
      return;
    case EventKind::kMouseUp:
      instance.CallGui(GUI_MOUSE_UP, e.x, e.y, &instance.gui.panel, std::bit_cast<float>(e.keys));
      return;
    case EventKind::kPinRequest:
      instance.CallGui(GUI_PIN_REQUEST, bound.set.front().first.pin->description.index);
      return;
    default:
      return;
  }
}

void GuiRun::Paint(Instance& instance, int32_t context) {
  instance.CallGui(GUI_PAINT, context, 0, &instance.gui.panel);
  server_.ThrowIfFailed();
}

// Delivery comes first, so the lines show what the block's events led to. After the block from 200
// with 312 frames, events up to frame 511 get their lines and one at 512 waits. Several events in
// one block all show the values at its end.
void GuiRun::AfterBlock(int32_t start, int32_t frames) {
  server_.DeliverFromDsp();
  server_.ThrowIfFailed();
  while (next_dsp_ < dsp_events_.size() && dsp_events_[next_dsp_].first < start + frames) {
    WriteLines(dsp_events_[next_dsp_].first, dsp_events_[next_dsp_].second);
    ++next_dsp_;
  }
}

}  // namespace vk::host
