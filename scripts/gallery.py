#!/usr/bin/env python3
"""Renders the pack's pictures: each module family's characteristic figures, drawn from real renders.

Every figure comes from patches this script writes into a scratch folder (never into the source tree),
rendered by `voltkit render` (or painted by `voltkit paint`); the WAV files and GUI records it reads back
are the module's own output. Voltages: a sample of 1.0 is 10 V.

    python3 scripts/gallery.py --out DIR [--voltkit PATH] [--modules DIR] [--work DIR]
                               [--manifest FILE] [--markdown FILE] [--only NAME ...]

--out gets one PNG per figure (docs/images/gallery for the committed ones; the main job writes into out/);
--manifest a JSON list describing each figure (its axes' labels and the traces drawn on each), which
tests/gallery/gallery_test.py checks; --markdown the gallery page (docs/gallery.md) with every caption.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 44100
VOLTS = 10.0  # a sample of 1.0 is 10 V
DPI = 80
WAVEFORMS = ["Sine", "Sawtooth", "Ramp", "Square(PW)", "Pulse(PW)", "Bi-Pulse(PW)", "Triangle", "VintageSaw",
             "ExpSaw", "Morph Triangle", "Parabola", "Saw-Square", "BPF Noise", "White Noise", "Saw minBLEP",
             "Sqr minBlep"]
NOISE_WAVEFORMS = {"BPF Noise", "White Noise"}


def pitch_for(hz):
    """The "Pitch" sample (1 V per octave, 5 V at 440 Hz) for a frequency."""
    return (5.0 + np.log2(hz / 440.0)) / VOLTS


def waveform_cell(ax, i, name, ylim, ylabel, xlabel):
    """One cell of the 4 x 4 grid of waveforms: its title and range, the labels on the grid's left and
    bottom edges only."""
    ax.set_title(name, fontsize=9)
    ax.set_ylim(*ylim)
    ax.grid(alpha=0.3)
    ax.tick_params(labelsize=7)
    if i % 4 == 0:
        ax.set_ylabel(ylabel, fontsize=8)
    if i // 4 == 3:
        ax.set_xlabel(xlabel, fontsize=8)


class Host:
    def __init__(self, voltkit, modules, work):
        self.voltkit = voltkit
        self.modules = modules
        self.work = work

    def _modules_args(self):
        return ["--modules", self.modules] if self.modules else []

    def render(self, name, patch, files=None):
        """Writes PATCH as WORK/NAME/NAME.json, renders it there and returns the folder."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        for source, target in (files or {}).items():
            shutil.copy(source, os.path.join(folder, target))
        path = os.path.join(folder, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(patch, f, indent=1)
        run([self.voltkit, "render", path, "--out", folder] + self._modules_args())
        return folder

    def paint(self, name, patch, module, out, files=None, frame=None):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        for source, target in (files or {}).items():
            shutil.copy(source, os.path.join(folder, target))
        path = os.path.join(folder, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(patch, f, indent=1)
        extra = ["--frame", str(frame)] if frame is not None else []
        run([self.voltkit, "paint", path, "--module", module, "--out", out] + extra + self._modules_args())


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        raise SystemExit("gallery: failed: " + " ".join(command))


def read_wav(path):
    """A 32-bit float WAV file as an array of frames x channels (in samples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("gallery: not a WAV file: " + path)
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if bits != 32 or fmt not in (3, 0xFFFE):
                raise SystemExit("gallery: not 32-bit float: " + path)
        elif tag == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        pos += 8 + size + (size & 1)
    return samples.reshape(-1, channels).astype(np.float64)


def read_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def db(x, floor=1e-12):
    return 20.0 * np.log10(np.maximum(np.abs(x), floor))


class Gallery:
    def __init__(self, host, out):
        self.host = host
        self.out = out
        self.figures = []

    def save(self, fig, name, title, caption, page):
        fig.suptitle(title)
        fig.tight_layout()
        path = os.path.join(self.out, name + ".png")
        fig.savefig(path, dpi=DPI)
        axes = []
        for ax in fig.axes:
            if ax.get_label() == "<colorbar>":
                continue
            axes.append({"title": ax.get_title(), "xlabel": ax.get_xlabel(), "ylabel": ax.get_ylabel(),
                         "lines": len(ax.lines), "images": len(ax.images) + len(ax.collections)})
        plt.close(fig)
        self.figures.append({"name": name, "file": name + ".png", "kind": "plot", "title": title,
                             "caption": caption, "page": page, "axes": axes})

    def save_painted(self, name, title, caption, page, paint):
        path = os.path.join(self.out, name + ".png")
        paint(path)
        self.figures.append({"name": name, "file": name + ".png", "kind": "panel", "title": title,
                             "caption": caption, "page": page, "axes": []})

    # ---- oscillator ----
    def tessel(self):
        # One placement per waveform, all at 441 Hz (100 samples a cycle), then all at 2637 Hz for the
        # spectra (high enough that a naive waveform's folded harmonics would show).
        def patch(hz, frames):
            modules = [{"id": "w%d" % i, "module": "TESSEL",
                        "pins": {"Pitch": float(pitch_for(hz)), "Active": 1.0, "Waveform": i}}
                       for i in range(len(WAVEFORMS))]
            record = {"out.wav": ["w%d:Output" % i for i in range(len(WAVEFORMS))],
                      "phase.wav": ["w%d:PhaseOut" % i for i in range(len(WAVEFORMS))]}
            return {"sample_rate": RATE, "block_size": 512, "frames": frames, "modules": modules,
                    "record": record}

        folder = self.host.render("tessel-cycle", patch(441.0, 8192))
        out = read_wav(os.path.join(folder, "out.wav"))
        phase = read_wav(os.path.join(folder, "phase.wav"))
        fig, axs = plt.subplots(4, 4, figsize=(10, 6), sharex=True)
        t0 = 4000
        for i, name in enumerate(WAVEFORMS):
            ax = axs[i // 4][i % 4]
            # Start at a wrap of the phase ramp, so every cycle starts at phase 0.
            wraps = np.nonzero(np.diff(phase[t0:, i]) < -0.05)[0]
            start = t0 + (wraps[0] + 1 if len(wraps) else 0)
            seg = out[start:start + 200, i] * VOLTS
            ax.plot(np.arange(len(seg)) / RATE * 1000.0, seg, lw=1.2)
            waveform_cell(ax, i, name, (-11, 11), "Output (V)", "time (ms)")
        self.save(fig, "tessel-cycles", "TESSEL: two cycles of each waveform at 441 Hz",
                  "Two cycles of every TESSEL waveform at 441 Hz, starting where \"PhaseOut\" wraps: look "
                  "for each shape's level in volts (most within +-5 V) and the smoothed jumps of the "
                  "band-limited ones.", "oscillator")

        hz = 2637.0
        n = 32768
        folder = self.host.render("tessel-spectrum", patch(hz, 4096 + n))
        out = read_wav(os.path.join(folder, "out.wav"))
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        window = np.blackman(n)
        harmonic = np.zeros_like(freqs, dtype=bool)
        for k in range(1, int(RATE / 2 / hz) + 1):
            harmonic |= np.abs(freqs - k * hz) < 8 * RATE / n
        harmonic |= freqs < 8 * RATE / n
        fig, axs = plt.subplots(4, 4, figsize=(10, 6.5), sharex=True, sharey=True)
        for i, name in enumerate(WAVEFORMS):
            ax = axs[i // 4][i % 4]
            spectrum = np.abs(np.fft.rfft(out[4096:, i] * window)) / (window.sum() / 2) * VOLTS
            level = db(spectrum / VOLTS)  # dB relative to 10 V (a full-scale sample)
            ax.plot(freqs / 1000.0, level, lw=0.6)
            if name not in NOISE_WAVEFORMS:
                floor = level[~harmonic].max()
                ax.axhline(floor, color="tab:red", ls="--", lw=1.0)
                ax.text(0.98, 0.9, "aliasing floor %.0f dB" % floor, transform=ax.transAxes, ha="right",
                        fontsize=7, color="tab:red")
            waveform_cell(ax, i, name, (-160, 10), "level (dB re 10 V)", "frequency (kHz)")
        self.save(fig, "tessel-spectra", "TESSEL: spectrum of each waveform at 2637 Hz (44.1 kHz)",
                  "Spectra of every TESSEL waveform at 2637 Hz: the red dashed line is the aliasing floor, "
                  "the loudest component between the harmonics; look for how far it lies below the harmonics "
                  "(the table waveforms' harmonics stop below 22.05 kHz, so none folds back).", "oscillator")

    # ---- effects ----
    def reverb(self):
        frames = 4 * RATE
        times = [0.25, 0.5, 1.0]
        modules = [{"id": "r%d" % i, "module": "ZR_Reverb", "pins": {"Reverb Time": t, "Reverb Amount": 0.5}}
                   for i, t in enumerate(times)]
        sources = [{"to": "r%d:In" % i, "signal": "impulse", "level": 0.5, "frame": 0} for i in range(len(times))]
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": frames, "modules": modules, "sources": sources,
                 "record": {"out.wav": ["r%d:Out" % i for i in range(len(times))]}}
        out = read_wav(os.path.join(self.host.render("reverb", patch), "out.wav"))
        t = np.arange(frames) / RATE
        fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
        for i, tv in enumerate(times):
            y = out[:, i] * VOLTS
            y[0] = 0.0 if abs(y[0]) > 4.0 else y[0]  # the dry impulse itself would hide the tail
            a.plot(t[:RATE // 4], y[:RATE // 4], lw=0.6, label="Reverb Time %.1f V" % (tv * VOLTS))
            energy = np.cumsum((out[::-1, i] ** 2))[::-1]
            b.plot(t, 10 * np.log10(np.maximum(energy / energy[1], 1e-14)), label="Reverb Time %.1f V" % (tv * VOLTS))
        a.set_xlabel("time (s)")
        a.set_ylabel("Out (V)")
        a.set_title("impulse response (5 V impulse, dry sample hidden)")
        a.legend(fontsize=8)
        b.set_xlabel("time (s)")
        b.set_ylabel("remaining energy (dB)")
        b.set_title("decay (backward-integrated energy)")
        b.axhline(-60, color="grey", ls=":", lw=1)
        b.set_ylim(-100, 5)
        b.set_xlim(0, 3.5)
        b.legend(fontsize=8)
        for ax in (a, b):
            ax.grid(alpha=0.3)
        self.save(fig, "reverb-impulse", "ZR_Reverb: impulse response and decay",
                  "ZR_Reverb's answer to a 5 V impulse at three \"Reverb Time\" settings: look for the longer "
                  "tail and the slower straight-line decay (dB against seconds) as the time rises.", "effects")

    def _sweep_response(self, module, pins, name, title, caption, fmax, log, n):
        """The module's transfer magnitude |Out / In| over time, from white noise in."""
        frames = 4 * RATE
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": frames,
                 "modules": [{"id": "fx", "module": module, "pins": pins}],
                 "sources": [{"to": "fx:In", "signal": "noise", "level": 0.2, "seed": 11}],
                 "record": {"io.wav": ["fx:In", "fx:Out"]}}
        io = read_wav(os.path.join(self.host.render(name, patch), "io.wav"))
        hop = n // 8
        window = np.hanning(n)
        starts = np.arange(0, frames - n, hop)
        x = np.array([np.fft.rfft(io[s:s + n, 0] * window) for s in starts])
        y = np.array([np.fft.rfft(io[s:s + n, 1] * window) for s in starts])
        # Averaged over 4 neighbouring frames (the cross spectrum over the input's power).
        k = np.ones(8) / 8
        sxy = np.apply_along_axis(lambda c: np.convolve(c, k, "same"), 0, y * np.conj(x))
        sxx = np.apply_along_axis(lambda c: np.convolve(c, k, "same"), 0, np.abs(x) ** 2)
        gain = db(np.abs(sxy) / np.maximum(sxx, 1e-20))
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        times = (starts + n / 2) / RATE
        fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4), gridspec_kw={"width_ratios": [3, 2]})
        sel = (freqs >= 20) & (freqs <= fmax)
        mesh = a.pcolormesh(times, freqs[sel], gain[:, sel].T, shading="auto", cmap="magma", vmin=-30, vmax=20)
        if log:
            a.set_yscale("log")
        a.set_xlabel("time (s)")
        a.set_ylabel("frequency (Hz)")
        a.set_title("gain |Out/In| over time")
        fig.colorbar(mesh, ax=a, label="gain (dB)")
        for when in (0.5, 1.0, 1.5):
            j = int(np.argmin(np.abs(times - when)))
            b.plot(freqs[sel], gain[j, sel], lw=0.8, label="t = %.1f s" % when)
        if log:
            b.set_xscale("log")
        b.set_xlabel("frequency (Hz)")
        b.set_ylabel("gain (dB)")
        b.set_title("response at three moments")
        b.set_ylim(-40, 20)
        b.grid(alpha=0.3)
        b.legend(fontsize=8)
        self.save(fig, name, title, caption, "effects")

    def chorus(self):
        # An impulse every 20 ms: each one comes out as the dry half and three echoes, one per voice, at
        # the delay that voice's LFO has reached.
        frames = 4 * RATE
        every, span = 500, 480
        pins = {"Chorus Rate": 0.5, "Chorus Depth": 1.0, "Chorus Delay": 0.5, "Chorus Amount": 1.0}
        sources = [{"to": "fx:In", "signal": "impulse", "level": 0.5, "frame": f} for f in range(0, frames - every, every)]
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": frames,
                 "modules": [{"id": "fx", "module": "ZR_Chorus", "pins": pins}], "sources": sources,
                 "record": {"out.wav": ["fx:Out"]}}
        out = read_wav(os.path.join(self.host.render("chorus", patch), "out.wav"))[:, 0]
        starts = np.arange(0, frames - every, every)
        echoes = np.array([out[s:s + span] for s in starts]) * VOLTS
        fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4), gridspec_kw={"width_ratios": [3, 2]})
        # Each echo is one sample (a voice's delay is a whole number of samples): one dot per echo.
        ti, di = np.nonzero(np.abs(echoes[:, 1:]) > 1e-3)
        a.scatter(starts[ti] / RATE, (di + 1) / RATE * 1000, s=4, c="tab:blue")
        a.set_xlabel("time (s)")
        a.set_ylabel("echo delay (ms)")
        a.set_title("echoes of a 5 V impulse every 11 ms (the dry one at 0)")
        a.grid(alpha=0.3)
        n = 8192
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        for when in (0.5, 1.0, 1.5):
            j = int(np.argmin(np.abs(starts / RATE - when)))
            h = np.fft.rfft(out[starts[j]:starts[j] + span], n) / 0.5
            b.semilogx(freqs[1:], db(h[1:]), lw=0.8, label="t = %.2f s" % (starts[j] / RATE))
        b.set_xlabel("frequency (Hz)")
        b.set_ylabel("gain (dB)")
        b.set_title("response of one impulse's echoes")
        b.set_ylim(-40, 15)
        b.grid(alpha=0.3)
        b.legend(fontsize=8)
        self.save(fig, "chorus-sweep", "ZR_Chorus: its three voices over the sweep (Rate 5 V, Depth 10 V)",
                  "ZR_Chorus's echoes of an impulse train: look for the three voices' delays swaying between "
                  "0 and 10 ms at their own rates, and the comb response that moves with them.", "effects")

    def phaser(self):
        self._sweep_response("ZR_Phaser", {"Phaser Rate": 0.5, "Phaser Depth": 0.5, "Phaser Feedback": 0.5,
                                           "Phaser Amount": 0.5}, "phaser-sweep",
                             "ZR_Phaser: response over its sweep (all at 5 V)",
                             "ZR_Phaser's gain from noise in, over four seconds: look for the notches "
                             "sweeping up and down with the triangle LFO and the top of the band lifted by the "
                             "feedback (up to +15 dB).", 20000, True, 2048)

    # ---- filters ----
    def allpass(self):
        pitches = [0.3, 0.5, 0.7]
        resonance = 0.2
        n = 16384
        modules = [{"id": "a%d" % i, "module": "YOX AllPass", "pins": {"Pitch": p, "Resonance": resonance}}
                   for i, p in enumerate(pitches)]
        sources = [{"to": "a%d:Signal" % i, "signal": "impulse", "level": 0.1, "frame": 0} for i in range(len(pitches))]
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": n, "modules": modules, "sources": sources,
                 "record": {"out.wav": ["a%d:Output" % i for i in range(len(pitches))]}}
        out = read_wav(os.path.join(self.host.render("allpass", patch), "out.wav"))
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        sel = (freqs >= 20) & (freqs <= 20000)
        fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
        for i, p in enumerate(pitches):
            h = np.fft.rfft(out[:, i]) / 0.1
            a.semilogx(freqs[sel], np.degrees(np.unwrap(np.angle(h)))[sel], label="Pitch %.0f V" % (p * VOLTS))
            b.semilogx(freqs[sel], db(h)[sel], label="Pitch %.0f V" % (p * VOLTS))
        a.set_xlabel("frequency (Hz)")
        a.set_ylabel("phase (degrees)")
        a.set_title("phase shift (Resonance %.0f V)" % (resonance * VOLTS))
        b.set_xlabel("frequency (Hz)")
        b.set_ylabel("gain (dB)")
        b.set_title("gain")
        b.set_ylim(-12, 12)
        for ax in (a, b):
            ax.grid(alpha=0.3)
            ax.legend(fontsize=8)
        self.save(fig, "allpass-phase", "YOX AllPass: phase and gain from an impulse",
                  "YOX AllPass's phase against frequency at three \"Pitch\" settings: look for the phase "
                  "turning where the pitch puts it while the gain stays near 0 dB.", "filters")

    def vocoder(self):
        frames = 2 * RATE
        bands = [("8", 7), ("16", 15)]
        modules = [{"id": "v%d" % i, "module": "YOX Voccoder",
                    "pins": {"Bands": b, "Frequency": 0.1, "Attack": 0.05, "Decay": 0.2, "Peak RMS": 0.4}}
                   for i, (_, b) in enumerate(bands)]
        sources = []
        for i in range(len(bands)):
            sources.append({"to": "v%d:Carrier" % i, "signal": "noise", "level": 0.3, "seed": 3})
            sources.append({"to": "v%d:Modulator" % i, "signal": "noise", "level": 0.3, "seed": 5})
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": frames, "modules": modules, "sources": sources,
                 "record": {"out.wav": ["v%d:Output" % i for i in range(len(bands))]}}
        out = read_wav(os.path.join(self.host.render("vocoder", patch), "out.wav"))
        n = 4096
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        window = np.hanning(n)
        fig, ax = plt.subplots(figsize=(10, 4))
        for i, (label, b) in enumerate(bands):
            seg = out[RATE // 2:, i]
            frames_ = [seg[s:s + n] * window for s in range(0, len(seg) - n, n // 2)]
            psd = np.mean([np.abs(np.fft.rfft(f)) ** 2 for f in frames_], axis=0)
            ax.semilogx(freqs[1:], 10 * np.log10(np.maximum(psd[1:] / psd[1:].max(), 1e-12)),
                        label="Bands \"%s\" (%d bands)" % (label, b))
        ax.set_xlim(100, 22050)
        ax.set_ylim(-60, 3)
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("output level (dB re its peak)")
        ax.set_title("noise carrier, noise modulator, \"Frequency\" 1 V")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
        self.save(fig, "vocoder-bands", "YOX Vocoder: band layout",
                  "YOX Vocoder's output spectrum with noise on both inputs: each peak is one band; look for "
                  "the bands at equal steps in hertz above \"Frequency\", twice as many for \"16\".", "filters")

    def dbv(self):
        frames = 2 * RATE
        burst = RATE // 4
        settings = [(0.1, 0.3), (0.5, 0.8)]
        modules = [{"id": "tone", "module": "TESSEL", "pins": {"Pitch": float(pitch_for(880.0)), "Active": 1.0,
                                                               "Waveform": 0}}]
        for i, (att, dec) in enumerate(settings):
            modules.append({"id": "d%d" % i, "module": "YOX DBV",
                            "pins": {"Attack": att, "Decay": dec, "Level": 0.8, "Frequency": 0.4}})
        connections = [["tone:Output", "d%d:Modulator" % i] for i in range(len(settings))]
        sources = [{"to": "d%d:Carrier" % i, "signal": "saw", "hz": 110, "level": 0.5} for i in range(len(settings))]
        # The tone through a crossfade gate: Quadmix Mono with input A only, X-Fade moving A in and out.
        events = []
        for k, start in enumerate(range(burst // 2, frames, burst)):
            events.append({"frame": start, "set": {"tone:Active": 1.0 if k % 2 == 0 else 0.0}})
        patch = {"sample_rate": RATE, "block_size": 256, "frames": frames, "modules": modules,
                 "connections": connections, "sources": sources, "events": events,
                 "record": {"out.wav": ["tone:Output"] + ["d%d:Output" % i for i in range(len(settings))]}}
        out = read_wav(os.path.join(self.host.render("dbv", patch), "out.wav"))

        def envelope(x, width=441):
            return np.sqrt(np.convolve(x ** 2, np.ones(width) / width, "same")) * VOLTS

        t = np.arange(frames) / RATE
        fig, (a, b) = plt.subplots(2, 1, figsize=(10, 4.5), sharex=True)
        a.plot(t, out[:, 0] * VOLTS, lw=0.3, color="grey", label="Modulator (880 Hz bursts)")
        a.plot(t, envelope(out[:, 0]), lw=1.2, label="Modulator RMS")
        a.set_ylabel("Modulator (V)")
        a.legend(fontsize=8, loc="upper right")
        for i, (att, dec) in enumerate(settings):
            b.plot(t, envelope(out[:, 1 + i]), lw=1.2,
                   label="Output RMS, Attack %.0f V, Decay %.0f V" % (att * VOLTS, dec * VOLTS))
        b.set_xlabel("time (s)")
        b.set_ylabel("Output RMS (V)")
        b.legend(fontsize=8, loc="upper right")
        for ax in (a, b):
            ax.grid(alpha=0.3)
        self.save(fig, "dbv-envelope", "YOX DBV: envelope following (110 Hz saw carrier)",
                  "YOX DBV's output level following tone bursts on \"Modulator\": look for the slower rise "
                  "and fall with larger \"Attack\" and \"Decay\".", "filters")

    # ---- granulator ----
    def granulator(self):
        frames = RATE // 2
        envelopes = ["Sine", "Gaussian", "Triangle", "Trapezoid"]
        modules = [{"id": "g%d" % i, "module": "TQ_Granulator",
                    "pins": {"Grain Size (ms)": 1.5, "Grain Rate (ms)": 2.0, "Envelope Type": e}}
                   for i, e in enumerate(envelopes)]
        sources = [{"to": "g%d:Input" % i, "signal": "dc", "level": 0.5} for i in range(len(envelopes))]
        patch = {"sample_rate": RATE, "block_size": 1024, "frames": frames, "modules": modules, "sources": sources,
                 "record": {"out.wav": ["g%d:Output" % i for i in range(len(envelopes))]}}
        out = read_wav(os.path.join(self.host.render("granulator", patch), "out.wav"))
        start, length = RATE // 4, int(0.15 * RATE)
        t = np.arange(start, start + length) / RATE
        fig, axs = plt.subplots(len(envelopes), 1, figsize=(10, 5), sharex=True)
        for i, e in enumerate(envelopes):
            axs[i].plot(t, out[start:start + length, i] * VOLTS, lw=0.8)
            axs[i].set_title("Envelope Type \"%s\"" % e, fontsize=9, loc="left")
            axs[i].set_ylabel("Output (V)", fontsize=8)
            axs[i].grid(alpha=0.3)
        axs[-1].set_xlabel("time (s)")
        self.save(fig, "granulator-grains", "TQ_Granulator: grains of a 5 V input (size 15 ms, rate 20 ms)",
                  "TQ_Granulator fed 5 V: every bump is a grain's envelope; look for the grains' spacing and "
                  "overlap, and each envelope type's shape.", "granulator")

    # ---- mixers ----
    def quadmix(self):
        steps = 21
        row = 2048
        frames = steps * row
        inputs = ["A", "B", "C", "D"]
        modules = []
        sources = []
        events = []
        for i, name in enumerate(inputs):
            pins = {"Input %s" % x: (0.1 if x == name else 0.0) for x in inputs}
            modules.append({"id": "m%d" % i, "module": "QuadmixMono", "pins": pins})
            # X-Fade sweeps -5 V to +5 V within every row (a saw whose period is the row); Y steps per row.
            sources.append({"to": "m%d:X-Fade input" % i, "signal": "saw", "hz": RATE / row, "level": 0.5,
                            "phase": 0.5})
        ys = np.linspace(-0.5, 0.5, steps)
        for r, y in enumerate(ys):
            events.append({"frame": r * row, "set": {"m%d:Y-Fade input" % i: float(y) for i in range(len(inputs))}})
        patch = {"sample_rate": RATE, "block_size": 256, "frames": frames, "modules": modules, "sources": sources,
                 "events": events, "record": {"out.wav": ["m%d:Output" % i for i in range(len(inputs))],
                                              "x.wav": ["m0:X-Fade input"]}}
        folder = self.host.render("quadmix", patch)
        out = read_wav(os.path.join(folder, "out.wav"))
        x = read_wav(os.path.join(folder, "x.wav"))[:, 0]
        fig, axs = plt.subplots(1, 4, figsize=(10, 4), sharey=True, constrained_layout=True)
        for i, name in enumerate(inputs):
            gains = out[:, i].reshape(steps, row) / 0.1
            xv = x[:row] * VOLTS
            order = np.argsort(xv)
            mesh = axs[i].pcolormesh(xv[order], ys * VOLTS, gains[:, order], shading="auto", cmap="viridis",
                                     vmin=0, vmax=1)
            axs[i].set_title("gain of Input %s" % name, fontsize=9)
            axs[i].set_xlabel("X-Fade input (V)")
        axs[0].set_ylabel("Y-Fade input (V)")
        fig.colorbar(mesh, ax=list(axs), label="gain (Output / Input)")
        fig.suptitle("QuadmixMono: gain of each input over X-Fade and Y-Fade")
        path = os.path.join(self.out, "quadmix-gain.png")
        fig.savefig(path, dpi=DPI)
        axes = [{"title": ax.get_title(), "xlabel": ax.get_xlabel(), "ylabel": ax.get_ylabel(),
                 "lines": len(ax.lines), "images": len(ax.collections)} for ax in axs]
        plt.close(fig)
        self.figures.append({"name": "quadmix-gain", "file": "quadmix-gain.png", "kind": "plot",
                             "title": "QuadmixMono: gain of each input over X-Fade and Y-Fade",
                             "caption": "The gain surface of QuadmixMono's four inputs over \"X-Fade input\" and "
                             "\"Y-Fade input\": look for each input at full gain in its own corner (A top left, B "
                             "top right, C bottom right, D bottom left) and the blend between.", "page": "crossfader",
                             "axes": axes})

    def quadmix_pan(self):
        # Quadmix (stereo): Input A alone at full weight (X-Fade -5 V, Y-Fade +5 V), "Pan A" swept.
        frames = 8192
        patch = {"sample_rate": RATE, "block_size": 256, "frames": frames,
                 "modules": [{"id": "mix", "module": "Quadmix",
                              "pins": {"Input A": 0.1, "Input B": 0.0, "Input C": 0.0, "Input D": 0.0,
                                       "X-Fade input": -0.5, "Y-Fade input": 0.5}}],
                 "sources": [{"to": "mix:Pan A", "signal": "ramp", "start": -0.5, "end": 0.5}],
                 "record": {"out.wav": ["mix:Pan A", "mix:OutputL", "mix:OutputR"]}}
        out = read_wav(os.path.join(self.host.render("quadmix-pan", patch), "out.wav"))
        fig, ax = plt.subplots(figsize=(10, 3.5))
        ax.plot(out[:, 0] * VOLTS, out[:, 1] / 0.1, lw=1.5, label="OutputL")
        ax.plot(out[:, 0] * VOLTS, out[:, 2] / 0.1, lw=1.5, label="OutputR")
        ax.plot(out[:, 0] * VOLTS, (out[:, 1] + out[:, 2]) / 0.1, lw=1.0, ls="--", color="grey", label="sum")
        ax.set_xlabel("Pan A (V)")
        ax.set_ylabel("gain (Output / Input A)")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
        self.save(fig, "quadmix-pan", "Quadmix: the pan law of one input",
                  "Quadmix's left and right gain of Input A as \"Pan A\" goes from -5 V to +5 V: look for the "
                  "straight crossover, half each at 0 V, the two always summing to 1.", "crossfader")

    def tessel_sync(self):
        # The reference patch's pair: "synced" follows the master's "PhaseOut" on its "Sync" input.
        frames = 4096
        modules = [{"id": "master", "module": "TESSEL", "pins": {"Pitch": float(pitch_for(220.0)), "Active": 1.0,
                                                                 "Waveform": "Sine"}}]
        for i, hz in enumerate((330.0, 550.0)):
            modules.append({"id": "s%d" % i, "module": "TESSEL",
                            "pins": {"Pitch": float(pitch_for(hz)), "Active": 1.0, "Waveform": "Sawtooth"}})
        patch = {"sample_rate": RATE, "block_size": 256, "frames": frames, "modules": modules,
                 "connections": [["master:PhaseOut", "s0:Sync"], ["master:PhaseOut", "s1:Sync"]],
                 "record": {"out.wav": ["master:PhaseOut", "s0:Output", "s1:Output"]}}
        out = read_wav(os.path.join(self.host.render("tessel-sync", patch), "out.wav"))
        start, length = 2048, 882
        t = np.arange(start, start + length) / RATE * 1000
        fig, (a, b) = plt.subplots(2, 1, figsize=(10, 4), sharex=True)
        a.plot(t, out[start:start + length, 0] * VOLTS, lw=1.2, label="master \"PhaseOut\" (220 Hz)")
        a.set_ylabel("PhaseOut (V)")
        a.legend(fontsize=8, loc="upper right")
        b.plot(t, out[start:start + length, 1] * VOLTS, lw=1.2, label="Sawtooth at 330 Hz, synced")
        b.plot(t, out[start:start + length, 2] * VOLTS, lw=1.0, label="Sawtooth at 550 Hz, synced")
        b.set_ylabel("Output (V)")
        b.set_xlabel("time (ms)")
        b.legend(fontsize=8, loc="upper right")
        for ax in (a, b):
            ax.grid(alpha=0.3)
        self.save(fig, "tessel-sync", "TESSEL: hard sync to another TESSEL's phase",
                  "Two sawtooths synced to a 220 Hz master: look for each restarting its cycle (from 0 V, "
                  "smoothed) where the master's \"PhaseOut\" falls, so both repeat at 220 Hz.", "oscillator")

    # ---- auto-sleep ----
    def autosleep(self):
        # The demo chain: a gated saw into Plimbo Autosleeper (100 ms, -90 dB), a reverb after it, and
        # Plimbo Status watching the reverb's output.
        src = os.path.join(ROOT, "patches", "demo", "autosleep-reverb.json")
        with open(src, encoding="utf-8") as f:
            patch = json.load(f)
        out = read_wav(os.path.join(self.host.render("autosleep", patch), "autosleep-reverb.wav"))
        block = 256
        blocks = len(out) // block
        peaks = np.abs(out[:blocks * block, :2]).reshape(blocks, block, 2).max(axis=1)
        tb = (np.arange(blocks) + 0.5) * block / RATE
        t = np.arange(len(out)) / RATE
        fig, (a, b) = plt.subplots(2, 1, figsize=(10, 4.5), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
        a.plot(tb, db(peaks[:, 0], 1e-9), lw=1.2, label="Autosleeper Output (the gated saw)")
        a.plot(tb, db(peaks[:, 1], 1e-9), lw=1.2, label="ZR_Reverb Out")
        a.axhline(-90, color="tab:red", ls="--", lw=1, label="threshold -90 dB")
        a.set_ylabel("peak level (dB re 10 V)")
        a.set_ylim(-185, 10)
        a.legend(fontsize=8, loc="center left")
        b.step(t, out[:, 2] * VOLTS, where="post", color="tab:green", label="Plimbo Status \"Active\" on the reverb")
        b.set_ylabel("Active (V)")
        b.set_xlabel("time (s)")
        b.set_ylim(-1, 11)
        b.legend(fontsize=8, loc="upper right")
        for ax in (a, b):
            ax.grid(alpha=0.3)
        self.save(fig, "autosleep-status", "Plimbo Autosleeper in front of a reverb: level and status",
                  "The demo chain of patches/demo/autosleep-reverb.json: look for the gate closing at 0.25 s, "
                  "the reverb going to sleep at about 0.7 s (\"Active\" falls to 0 V; a sleeping module's "
                  "output holds its last block) and everything waking when the saw returns at 1 s.",
                  "idle")

    # ---- converters ----
    def volts2hz(self):
        frames = 8192
        patch = {"sample_rate": RATE, "block_size": 256, "frames": frames,
                 "modules": [{"id": "c", "module": "wnx_volts2hz"}],
                 "sources": [{"to": "c:Volts", "signal": "ramp", "start": -0.2, "end": 1.0}],
                 "record": {"io.wav": ["c:Volts", "c:Hertz"]}}
        io = read_wav(os.path.join(self.host.render("volts2hz", patch), "io.wav"))
        fig, ax = plt.subplots(figsize=(10, 4))
        ax.semilogy(io[:, 0] * VOLTS, np.maximum(io[:, 1] * VOLTS, 1e-9), label="Hertz")
        ax.axhline(440, color="grey", ls=":", lw=1)
        ax.axvline(5, color="grey", ls=":", lw=1)
        ax.set_xlabel("Volts (V)")
        ax.set_ylabel("Hertz output (Hz; its volts are hertz)")
        ax.grid(alpha=0.3, which="both")
        ax.legend(fontsize=8)
        self.save(fig, "volts2hz-curve", "WNX Volts2Hz: output against input",
                  "WNX Volts2Hz swept from -2 V to 10 V: look for the straight line on the log scale (one "
                  "octave per volt) through 440 at 5 V.", "volts2hz")

    # ---- GUI-side modules ----
    def sliderlink(self):
        src = os.path.join(ROOT, "patches", "JV_SliderLinker.json")
        with open(src, encoding="utf-8") as f:
            patch = json.load(f)
        lines = read_jsonl(os.path.join(self.host.render("sliderlinker", patch), "linker.jsonl"))
        frames = [line["frame"] for line in lines] + [patch["frames"]]
        fig, (a, b) = plt.subplots(2, 1, figsize=(10, 4), sharex=True, gridspec_kw={"height_ratios": [3, 1]})
        for pin, width, style in (("pair:Slider 1", 3.5, "-"), ("pair:Slider 2", 1.5, "--")):
            values = [line["values"][pin] for line in lines]
            a.step(np.array(frames) / RATE * 1000, values + values[-1:], where="post", lw=width, ls=style,
                   label=pin)
        links = [line["values"]["pair:Link"] for line in lines]
        b.step(np.array(frames) / RATE * 1000, links + links[-1:], where="post", color="tab:red", label="Link")
        a.set_ylabel("slider value")
        a.legend(fontsize=8)
        b.set_ylabel("Link")
        b.set_xlabel("time (ms)")
        b.set_ylim(-0.2, 1.2)
        for ax in (a, b):
            ax.grid(alpha=0.3)
        self.save(fig, "sliderlink-session", "JV_SliderLinker: GUI pins over its reference patch",
                  "JV_SliderLinker's two sliders over a scripted session: look for the sliders moving together "
                  "while \"Link\" is on and apart while it is off.", "sliderlink")

    def simatrix(self):
        src = os.path.join(ROOT, "patches", "wnx_simatrix.json")
        with open(src, encoding="utf-8") as f:
            patch = json.load(f)
        out = read_wav(os.path.join(self.host.render("simatrix", patch), "cell.wav"))
        t = np.arange(len(out)) / RATE
        fig, axs = plt.subplots(4, 1, figsize=(10, 4.5), sharex=True)
        for i in range(4):
            axs[i].plot(t * 1000, out[:, i] * VOLTS, lw=0.6)
            axs[i].set_ylabel("Out %d (V)" % (i + 1), fontsize=8)
            axs[i].set_ylim(-6, 6)
            axs[i].grid(alpha=0.3)
        axs[-1].set_xlabel("time (ms)")
        self.save(fig, "simatrix-outputs", "wnx_simatrix: which output carries the input",
                  "A switch cell's four outputs while \"GUI 2 DSP\" sets 1, 3, 12 and 0: look for the 441 Hz "
                  "input appearing on the outputs each word switches on.", "switches")


    def matrix(self):
        def paint(path):
            with open(os.path.join(ROOT, "patches", "TQ_MatrixInput.json"), encoding="utf-8") as f:
                patch = json.load(f)
            self.host.paint("matrixinput", patch, "panel", path)
        self.save_painted("matrixinput-panel", "TQ_MatrixInput: its panel after a drag",
                          "TQ_MatrixInput's panel of 3 sources and 2 targets after a drag on a cell: look for "
                          "the edited value in the grid.", "matrix", paint)

    def textlist(self):
        # The text list demo (scripts/textlist-demo.sh prepares its patch and list file in a scratch folder;
        # the render edits that file): GUI writes browse, rewrite and clear the list.
        folder = os.path.join(self.host.work, "textlist")
        run(["bash", os.path.join(ROOT, "scripts", "textlist-demo.sh"), folder])
        run([self.host.voltkit, "render", os.path.join(folder, "textlist-setlist.json"), "--out", folder]
            + self.host._modules_args())
        lines = read_jsonl(os.path.join(folder, "setlist.jsonl"))
        frames = np.array([line["frame"] for line in lines] + [38912]) / RATE
        index = [line["values"]["list:#7"] for line in lines]
        fig, ax = plt.subplots(figsize=(10, 4))
        ax.step(frames, index + index[-1:], where="post", lw=1.5, label="\"Index\" output")
        shown = None
        for k, line in enumerate(lines):
            text = line["values"]["list:Text I/O"]
            if text != shown:
                ax.annotate(text or "(empty)", (frames[k], index[k]), xytext=(3, 5), textcoords="offset points",
                            fontsize=7, rotation=20)
                shown = text
        ax.set_xlabel("time (s)")
        ax.set_ylabel("Index of the line shown")
        ax.set_ylim(-2, 15)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8, loc="upper right")
        self.save(fig, "textlist-session", "TQ_TextList: the text list demo session",
                  "TQ_TextList over patches/demo/textlist-setlist.json: look for \"Text I/O\" (the labels) "
                  "following each new \"Index\", the rewritten lines, and the empty list after \"Clear List\".",
                  "textlist")

    def matrix8(self):
        # The reference patch's first matrix, measured: 1 V on one source at a time.
        setting = "(8,8,6)(0,0,70)(1,0,30)(1,1,-100)"
        extra = "(2,6,50)(7,7,100)(9,0,100)"
        modules = []
        for k in range(8):
            pins = {"Matrix Array In": setting, "Matrix Array In 2": extra}
            pins.update({"Source %d" % (j + 1): (0.1 if j == k else 0.0) for j in range(8)})
            modules.append({"id": "m%d" % k, "module": "TQ_Matrix8X8", "pins": pins})
        patch = {"sample_rate": RATE, "block_size": 256, "frames": 1024, "modules": modules,
                 "record": {"m%d.wav" % k: ["m%d:Target %d" % (k, t + 1) for t in range(8)] for k in range(8)}}
        folder = self.host.render("matrix8", patch)
        gains = np.array([read_wav(os.path.join(folder, "m%d.wav" % k))[-1] / 0.1 for k in range(8)])
        fig, ax = plt.subplots(figsize=(6, 4.5))
        mesh = ax.imshow(gains, cmap="RdBu_r", vmin=-1, vmax=1, origin="upper",
                         extent=(0.5, 8.5, 8.5, 0.5))
        for k in range(8):
            for t in range(8):
                if abs(gains[k, t]) > 1e-6:
                    ax.text(t + 1, k + 1, "%.2f" % gains[k, t], ha="center", va="center", fontsize=8)
        ax.set_xlabel("Target")
        ax.set_ylabel("Source")
        ax.set_title("Matrix Array In %s, In 2 %s" % (setting, extra), fontsize=8)
        fig.colorbar(mesh, ax=ax, label="gain (Target V / Source V)")
        self.save(fig, "matrix8-gains", "TQ_Matrix8X8: the gain of every source to every target",
                  "TQ_Matrix8X8 measured with 1 V on one source at a time: look for the cells the two matrix "
                  "texts set (a percentage each) and the entry outside the grid left out.", "matrix")

    def m2gf(self):
        src = os.path.join(ROOT, "patches", "wnx_m2gf.json")
        with open(src, encoding="utf-8") as f:
            patch = json.load(f)
        lines = read_jsonl(os.path.join(self.host.render("m2gf", patch), "m2gf.jsonl"))
        frames = np.array([line["frame"] for line in lines] + [patch["frames"]]) / RATE * 1000
        pins = ["all:Status", "all:Data 1", "all:Data 2", "ch2:Status", "ch2:Data 1", "ch2:Data 2"]
        fig, (a, b) = plt.subplots(2, 1, figsize=(10, 4.5), sharex=True)
        for pin in pins:
            values = [line["values"][pin] for line in lines]
            (a if pin.startswith("all") else b).step(frames, values + values[-1:], where="post", lw=1.5, label=pin)
        a.set_ylabel("GUI value (all channels)")
        b.set_ylabel("GUI value (channel 2)")
        b.set_xlabel("time (ms)")
        for ax in (a, b):
            ax.grid(alpha=0.3)
            ax.legend(fontsize=8, loc="upper left")
        self.save(fig, "m2gf-session", "wnx_m2gf: MIDI fields on its GUI pins over its reference patch",
                  "wnx_m2gf's GUI floats as the reference patch's notes arrive: look for status, note and "
                  "velocity appearing when a message passes the channel filter and clearing when the patch "
                  "changes the channel and the strip.", "converters")

    def markdown(self):
        lines = ["# Gallery", "",
                 "Pictures of every module family, drawn from real renders of the native build by "
                 "`scripts/gallery.py`: each comes from patches the script writes into a scratch folder "
                 "(the reference and demo patches, or small ones of its own), rendered by `voltkit render` or "
                 "painted by `voltkit paint`. The main job draws them again into `out/gallery/`; "
                 "`/usr/bin/python3 scripts/gallery.py --out docs/images/gallery --markdown docs/gallery.md` refreshes "
                 "these, and `tests/gallery/gallery_test.py` checks them. Voltages: a sample of 1.0 is 10 V.",
                 ""]
        page = None
        for fig in self.figures:
            if fig["page"] != page:
                page = fig["page"]
                title, target = PAGES[page]
                lines += ["## %s" % title, "", "Module page: [%s](%s)." % (target, target), ""]
            lines += ["![%s](images/gallery/%s)" % (fig["title"], fig["file"]), "", fig["caption"], ""]
        return "\n".join(lines)


PAGES = {
    "oscillator": ("Oscillator: TESSEL", "modules/oscillator.md"),
    "effects": ("Effects: ZR_Reverb, ZR_Chorus, ZR_Phaser", "modules.md"),
    "filters": ("Filters and vocoder: YOX AllPass, YOX Vocoder, YOX DBV", "modules/filters.md"),
    "granulator": ("Granulator: TQ_Granulator", "modules/granulator.md"),
    "crossfader": ("Mixers and crossfaders: QuadmixMono, Quadmix", "modules/crossfader.md"),
    "idle": ("Idle detection: Plimbo Autosleeper, Plimbo Status", "modules/idle.md"),
    "volts2hz": ("Converter: WNX Volts2Hz", "modules.md"),
    "converters": ("Converter: WNX MIDI2GuiFloat (wnx_m2gf)", "modules/converters.md"),
    "switches": ("Switches: wnx_simatrix", "modules/switches.md"),
    "matrix": ("Matrix mixers: TQ_MatrixInput, TQ_Matrix8X8", "modules/matrix.md"),
    "textlist": ("Text list: TQ_TextList", "modules/textlist.md"),
    "sliderlink": ("Slider linker: JV_SliderLinker", "modules/sliderlink.md"),
}


FAMILIES = ["tessel", "tessel_sync", "reverb", "chorus", "phaser", "allpass", "vocoder", "dbv", "granulator", "quadmix", "quadmix_pan",
            "autosleep", "volts2hz", "m2gf", "simatrix", "matrix", "matrix8", "textlist", "sliderlink"]


def main():
    parser = argparse.ArgumentParser(description="Renders the pack's gallery pictures.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--voltkit", default=os.path.join(ROOT, "build", "native", "host", "voltkit"))
    parser.add_argument("--modules")
    parser.add_argument("--work", help="scratch folder for the patches and renders (default: a new one)")
    parser.add_argument("--manifest")
    parser.add_argument("--markdown")
    parser.add_argument("--only", nargs="*", choices=FAMILIES)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    work = args.work or tempfile.mkdtemp(prefix="voltkit-gallery-")
    os.makedirs(work, exist_ok=True)
    modules = os.path.abspath(args.modules) if args.modules else None
    gallery = Gallery(Host(os.path.abspath(args.voltkit), modules, work), args.out)
    try:
        for family in args.only or FAMILIES:
            getattr(gallery, family)()
            print("gallery: %s" % family)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    if args.manifest:
        with open(args.manifest, "w", encoding="utf-8") as f:
            json.dump(gallery.figures, f, indent=1)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(gallery.markdown())


if __name__ == "__main__":
    main()
