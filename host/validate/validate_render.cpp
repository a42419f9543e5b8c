/*
 * Renders one or more copies of a module through the engine and gives back what their audio
 * outputs held, sample by sample. The constructor only writes a patch: it reads the module's pins,
 * then feeds each copy's audio inputs from generated signals or from stepped values. Build makes
 * the engine from that patch and must come before Run, which drives it call by call and gathers
 * the outputs. The text functions below judge such outputs and give an empty string when they find
 * nothing.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "host/path_text.h"
#include "host/validate/validate_checks.h"

namespace vk::host {

ValidateRender::ValidateRender(const std::filesystem::path& module, const RenderSetup& setup, int copies)
    : setup_(setup),
      settings_{setup.sample_rate, setup.block_size, setup.frames, module.parent_path(), nullptr} {
  std::string error;
  auto library = ModuleLibrary::Load(module, error);
  if (library == nullptr) throw HostError(error);
  description_ = Describe(*library);
  library.reset();
  patch_.file = "validate";
  patch_.folder = module.parent_path();
  patch_.sample_rate = setup.sample_rate;
  patch_.block_size = setup.block_size;
  patch_.frames = setup.frames;
  for (int copy = 0; copy < copies; ++copy) {
    // A lone copy is "m", the id that a check's own events name, as in "m:#3"; two copies are "m0"
    // and "m1".
    const std::string id = copies == 1 ? "m" : "m" + std::to_string(copy);
    patch_.modules.push_back(PatchModule{id, PathText(module), {}, std::nullopt});
    for (const PinDescription& pin : description_.pins) {
      if (pin.dsp_index < 0 || !pin.IsAudio()) continue;
      const std::string reference = id + ":#" + std::to_string(pin.index);
      if (pin.IsOutput()) {
        // Outputs line up copy by copy, then in pin order: with two copies of a stereo module, 2
        // and 3 belong to the second.
        outputs_.push_back(reference);
      } else if (pin.direction == DIR_IN && !setup.fed) {
        for (const auto& [frame, value] : setup.steps) {
          PatchEvent event;
          event.frame = frame;
          event.set.emplace_back(reference, Json(value));
          event.where = "validate";
          patch_.events.push_back(std::move(event));
        }
      } else if (pin.direction == DIR_IN) {
        PatchSource source;
        source.to = reference;
        source.signal = setup.signal;
        source.level = setup.level;
        source.hz = setup.hz;
        // Seed 7 gives pins 0 and 1 the seeds 7 and 8, while the same pin has the same seed in
        // every copy.
        source.seed = setup.seed + static_cast<uint32_t>(pin.index);
        source.where = "validate";
        patch_.sources.push_back(source);
      }
    }
  }
  patch_.events.insert(patch_.events.end(), setup.events.begin(), setup.events.end());
  settings_.strict_events = true;
  settings_.watch = setup.watch;
  settings_.guard_frames = setup.guard_frames;
}

ValidateRender::~ValidateRender() = default;

void ValidateRender::Build() {
  engine_ = std::make_unique<Engine>(patch_, settings_);
  engine_->Build();
}

// The buffer pointers are taken once, so they must stay valid through every call, `between`
// included.
ValidateOutputs ValidateRender::Run(const std::function<void(int64_t)>& between) {
  std::vector<const float*> buffers;
  for (const std::string& reference : outputs_)
    buffers.push_back(engine_->Resolve(reference, PinRole::kAudio, "validate").pin->buffer);
  ValidateOutputs result(outputs_.size());
  size_t call = 0;
  for (int64_t done = 0; done < setup_.frames;) {
    if (between) between(done);
    int32_t frames = setup_.tiling.empty() ? setup_.block_size : setup_.tiling[call++ % setup_.tiling.size()];
    // Blocks of 1024 over 2500 frames run as 1024, 1024 and 452; a tile longer than the block is
    // cut to it.
    frames = static_cast<int32_t>(std::min<int64_t>({frames, setup_.block_size, setup_.frames - done}));
    engine_->RunBlock(frames);
    for (size_t o = 0; o < buffers.size(); ++o)
      result[o].insert(result[o].end(), buffers[o], buffers[o] + frames);
    done += frames;
  }
  return result;
}

// The engine goes with the local render, so each call is one full open and close, which the leak
// check counts on.
ValidateOutputs RenderAlone(const std::filesystem::path& module, const RenderSetup& setup) {
  ValidateRender render(module, setup);
  render.Build();
  return render.Run();
}

std::string NotFinite(const ValidateOutputs& outputs, const std::string& what) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    for (size_t i = 0; i < outputs[o].size(); ++i) {
      if (!std::isfinite(outputs[o][i]))
        return what + ": audio output " + std::to_string(o) + " is not finite at sample " + std::to_string(i);
    }
  }
  return {};
}

std::string Differs(const ValidateOutputs& a, const ValidateOutputs& b, const std::string& what) {
  for (size_t o = 0; o < a.size() && o < b.size(); ++o) {
    for (size_t i = 0; i < a[o].size() && i < b[o].size(); ++i) {
      // Bits are compared, not values: 0.0 and -0.0 differ, while a NaN equals its exact copy.
      if (std::memcmp(&a[o][i], &b[o][i], sizeof(float)) != 0) {
        return what + ": audio output " + std::to_string(o) + " differs at sample " + std::to_string(i) +
               " (" + std::to_string(a[o][i]) + " against " + std::to_string(b[o][i]) + ")";
      }
    }
  }
  return {};
}

}  // namespace vk::host
