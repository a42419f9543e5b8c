/*
 * Paints one placement's GUI panel as it stands after a given number of frames and writes it as a
 * PNG file. The options are checked against the patch first, then the output is prepared, and only
 * then is the engine built and run block by block, so simple mistakes are reported before the long
 * work. The picture goes to a temporary path and is committed as the last step, so an error on the
 * way ends the run before the commit.
 */
#include "host/paint.h"

#include <algorithm>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/io/output_set.h"
#include "host/io/paint_surface.h"
#include "host/path_text.h"
#include "host/render.h"
#include "host/render_limits.h"

namespace vk::host {

void Paint(const PaintOptions& options) {
  const Patch patch = LoadPatch(options.patch);
  const std::string name = PathText(options.patch);
  RefuseUnprepared(patch, name);
  // The option wins over the patch's own length. At 0 the loop below does not run, and the panel
  // is painted as Build left it.
  const int64_t frame = options.frame.value_or(patch.frames.value_or(0));
  if (frame < 0 || frame > kMaxFrames)
    throw HostError("--frame must be 0 to " + std::to_string(kMaxFrames) + ", not " + std::to_string(frame));
  // A size from the options can be checked before the run; the panel's own size is known only
  // after it and is checked there.
  if (options.width) {
    if (const std::string problem = PaintSizeProblem(*options.width, options.height.value_or(0));
        !problem.empty())
      throw HostError("--size " + problem);
  }
  if (std::none_of(patch.modules.begin(), patch.modules.end(),
                   [&](const PatchModule& m) { return m.id == options.module; })) {
    throw HostError(name + ": --module: no module with id \"" + options.module + "\" in the patch");
  }

  // The count is one more than the frames run, so it is still 1 when `frame` is 0.
  CheckPaintBudget(patch, frame + 1, options.paint_budget, name);

  OutputSet outputs;
  outputs.Add(options.out, "--out");
  try {
    outputs.Prepare();
  } catch (const HostError& e) {
    throw HostError(name + ": " + e.what());
  }

  // The sources and events span the patch's own length, as in a render of it; the run stops at `frame`.
  EngineSettings settings{patch.sample_rate, patch.block_size, std::max(frame, patch.frames.value_or(frame)),
                          options.modules_folder, nullptr};
  settings.lenient = options.lenient;
  Engine engine(patch, settings);
  for (const std::filesystem::path& folder : options.allow_folders) engine.AllowFolder(folder);
  engine.Build();
  // The id was found among the patch's modules above; whether the placement has a GUI object is
  // asked of the built instance.
  Instance* instance = FindPlacement(engine.Instances(), options.module);
  if (!instance->HasGui()) throw HostError(name + ": --module: " + NoGuiObject(*instance) + " to paint");
  // With blocks of 64 and `frame` 100 the engine is asked for 64 and then for at most 36. `done`
  // grows by what BlockFrames answers, not by what was asked, so the run ends exactly at `frame`
  // only while that answer stays within the request.
  for (int64_t done = 0; done < frame;) {
    const int32_t frames =
        engine.BlockFrames(static_cast<int32_t>(std::min<int64_t>(patch.block_size, frame - done)));
    engine.RunBlock(frames);
    done += frames;
  }
  // The given size replaces the panel's after the run and before painting, so the frames already
  // run saw the module's own size.
  if (options.width) {
    instance->gui.panel =
        GuiPanel{static_cast<int32_t>(*options.width), static_cast<int32_t>(*options.height)};
  } else if (const std::string problem =
                 PaintSizeProblem(instance->gui.panel.width, instance->gui.panel.height);
             !problem.empty()) {
    throw HostError(name + ": the panel of \"" + options.module + "\" is " +
                    std::to_string(instance->gui.panel.width) + "x" +
                    std::to_string(instance->gui.panel.height) + " at frame " + std::to_string(frame) +
                    "; a painted panel " + problem + " (give --size)");
  }
  const std::unique_ptr<PaintSurface> surface =
      PaintSurface::Create(instance->gui.panel.width, instance->gui.panel.height);
  engine.Paint(*instance, surface->Context());
  // An all-black picture counts as nothing painted and is refused before anything is written.
  if (surface->Blank()) {
    throw HostError(name + ": --module: the GUI object of \"" + options.module + "\" (" +
                    instance->ModuleName() + ") painted nothing: its " +
                    std::to_string(instance->gui.panel.width) + "x" +
                    std::to_string(instance->gui.panel.height) + " panel is all black at frame " +
                    std::to_string(frame) + "; no file written");
  }
  try {
    // The inner error is replaced by one that names the file the user asked for rather than the
    // temporary one.
    surface->WritePng(outputs.File(0).TempPath());
  } catch (const HostError&) {
    throw HostError(PathText(options.out) + ": cannot write the PNG file");
  }
  outputs.Commit();
}

}  // namespace vk::host
