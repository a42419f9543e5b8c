// The module's built-in help, as the host shows it.
#pragma once

namespace vk::gran {

// Holds the help as one constant string. The compiler joins the adjacent literals, so a line break
// appears only where a newline escape is written, and a literal whose sentence runs on into the
// next must end with its own space. Being inline, the string can be included by several source
// files and stay one object. The wording describes behaviour implemented elsewhere, so both have
// to change together: the envelope names, for example, follow the list positions of EnvelopeType
// from 0 (None) to 6 (Trapezoid).
inline constexpr const char kAboutText[] =
    "TQ_Granulator v1.1\n"
    "Written for the Voltkit module pack\n"
    "Contact: voltkit@voltkit.invalid\n"
    "\n"
    "Quick Help: (best viewed at 1280x1024 or higher resolution -- same info is in documentation)\n"
    "\n"
    "Single-stream quasi-synchronous granulator. It buffers input audio and releases it in discrete "
    "grains of a specified duration at a specified rate. Grains may be pitch-shifted and shaped by a "
    "selection of envelope functions.\n"
    "\n"
    "Inputs:\n"
    "Input - Audio to granulate, recorded continuously into the buffer\n"
    "Pitch - Pitch shift, 1 volt/octave, 5 volts = no change (0 volts = 5 octaves down, 10 volts = 5 "
    "octaves up)\n"
    "Grain Size (ms) - Duration of each grain, 1 volt = 1 ms (0 to 200)\n"
    "Grain Rate (ms) - Time from the start of one grain to the start of the next, 1 volt = 1 ms (0 to "
    "200). Only one grain sounds at a time and each new grain cuts off the one before, so Grain Rate "
    "(ms) should be set at least as long as Grain Size (ms)\n"
    "Pitch Var - Random pitch variation per grain: 10 volts adds up to +/-1 to the playback rate\n"
    "Grain Size Var - Random size variation per grain: 10 volts varies the size by up to +/-100%\n"
    "Grain Rate Var - Random rate variation per grain: 10 volts varies the rate by up to +/-50%\n"
    "Phase Shift - Shifts the phase of the oscillator that drives grain production: 0 = 0 degrees to "
    "10 = 180 degrees (10 volts delays the next grain by half a grain interval)\n"
    "Off/On - Off silences the output and lets the module sleep\n"
    "Envelope Type - The amplitude envelope of each grain: None, Sine, Gaussian, quasi-Gaussian, "
    "Rectified Sine, Triangle or Trapezoid\n"
    "Gliss Allowance - Variable grain pitch only: starts each grain further back in the buffer to leave "
    "room for the pitch to rise during the grain. The settings correspond roughly to the number of "
    "octaves of pitch change within a grain that can be accommodated. Check Latency (ms) and set Max "
    "Buffer (ms) large enough to hold it\n"
    "\n"
    "Outputs:\n"
    "Latency (ms) - How far behind the input the current grain started, 1 volt = 1 ms\n"
    "Output - The grains\n"
    "\n"
    "Parameters:\n"
    "Max Buffer (ms) - Length of the recording buffer in ms (up to 10 seconds); changing it clears the "
    "recorded audio\n"
    "Grain Pitch - Fixed: each grain keeps the pitch it started with. Variable: pitch changes during a "
    "grain are heard, within the Gliss Allowance\n";

}  // namespace vk::gran
