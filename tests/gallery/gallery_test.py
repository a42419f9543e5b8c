#!/usr/bin/env python3
"""Draws the gallery again (scripts/gallery.py) into a scratch folder of its own and checks every figure:
the PNG file exists, is small, is not blank (its pixels vary), and the figure has the axes, labels and
traces the table below gives it (a trace: a line, or an image or mesh). Also checks that docs/gallery.md is
the page the script writes now, and that every figure is committed in docs/images/gallery and shown
on its page with its caption.

    gallery_test.py --voltkit PATH [--modules DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import matplotlib.image
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Figure: (axes, the x and y labels some axis must carry, traces per axis as (lines, images)).
# A line is one curve, a marker line or a step plot; the spectra's table waveforms carry the spectrum and
# their aliasing floor, the two noise waveforms the spectrum only.
SPECTRA = [(2, 0)] * 12 + [(1, 0), (1, 0), (2, 0), (2, 0)]
EXPECTED = {
    "tessel-cycles": (16, {"time (ms)", "Output (V)"}, [(1, 0)] * 16),
    "tessel-spectra": (16, {"frequency (kHz)", "level (dB re 10 V)"}, SPECTRA),
    "tessel-sync": (2, {"time (ms)", "PhaseOut (V)", "Output (V)"}, [(1, 0), (2, 0)]),
    "reverb-impulse": (2, {"time (s)", "Out (V)", "remaining energy (dB)"}, [(3, 0), (4, 0)]),
    "chorus-sweep": (2, {"time (s)", "echo delay (ms)", "frequency (Hz)", "gain (dB)"}, [(0, 1), (3, 0)]),
    "phaser-sweep": (2, {"time (s)", "frequency (Hz)", "gain (dB)"}, [(0, 1), (3, 0)]),
    "allpass-phase": (2, {"frequency (Hz)", "phase (degrees)", "gain (dB)"}, [(3, 0), (3, 0)]),
    "vocoder-bands": (1, {"frequency (Hz)", "output level (dB re its peak)"}, [(2, 0)]),
    "dbv-envelope": (2, {"time (s)", "Modulator (V)", "Output RMS (V)"}, [(2, 0), (2, 0)]),
    "granulator-grains": (4, {"time (s)", "Output (V)"}, [(1, 0)] * 4),
    "quadmix-gain": (4, {"X-Fade input (V)", "Y-Fade input (V)"}, [(0, 1)] * 4),
    "quadmix-pan": (1, {"Pan A (V)", "gain (Output / Input A)"}, [(3, 0)]),
    "autosleep-status": (2, {"time (s)", "peak level (dB re 10 V)", "Active (V)"}, [(3, 0), (1, 0)]),
    "volts2hz-curve": (1, {"Volts (V)", "Hertz output (Hz; its volts are hertz)"}, [(3, 0)]),
    "m2gf-session": (2, {"time (ms)", "GUI value (all channels)", "GUI value (channel 2)"}, [(3, 0), (3, 0)]),
    "simatrix-outputs": (4, {"time (ms)", "Out 1 (V)", "Out 4 (V)"}, [(1, 0)] * 4),
    "matrixinput-panel": (0, set(), []),
    "matrix8-gains": (1, {"Target", "Source"}, [(0, 1)]),
    "textlist-session": (1, {"time (s)", "Index of the line shown"}, [(1, 0)]),
    "sliderlink-session": (2, {"time (ms)", "slider value", "Link"}, [(2, 0), (1, 0)]),
}


def page_path(page):
    if page in ("effects", "volts2hz"):
        return os.path.join(ROOT, "docs", "modules.md")
    return os.path.join(ROOT, "docs", "modules", page + ".md")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--voltkit", required=True)
    parser.add_argument("--modules")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="voltkit-gallery-test-")
    failures = []
    try:
        out = os.path.join(scratch, "images")
        manifest = os.path.join(scratch, "manifest.json")
        markdown = os.path.join(scratch, "gallery.md")
        command = [sys.executable, os.path.join(ROOT, "scripts", "gallery.py"), "--out", out, "--voltkit",
                   args.voltkit, "--work", os.path.join(scratch, "work"), "--manifest", manifest,
                   "--markdown", markdown]
        if args.modules:
            command += ["--modules", args.modules]
        subprocess.run(command, check=True)
        with open(manifest, encoding="utf-8") as f:
            figures = {figure["name"]: figure for figure in json.load(f)}
        if set(figures) != set(EXPECTED):
            failures.append("figures drawn %s, expected %s" % (sorted(figures), sorted(EXPECTED)))
        for name, (axes, labels, traces) in EXPECTED.items():
            figure = figures.get(name)
            if figure is None:
                continue
            path = os.path.join(out, figure["file"])
            if not os.path.isfile(path):
                failures.append("%s: no file %s" % (name, path))
                continue
            if os.path.getsize(path) > 400 * 1024:
                failures.append("%s: %d bytes, over 400 KiB" % (name, os.path.getsize(path)))
            pixels = matplotlib.image.imread(path)
            height, width = pixels.shape[:2]
            if width > 1000 or height > 700:
                failures.append("%s: %d x %d pixels, over 1000 x 700" % (name, width, height))
            rgb = pixels[..., :3]
            if float(rgb.reshape(-1, 3).std(axis=0).max()) < 0.02:
                failures.append("%s: blank (its pixels hardly vary)" % name)
            if not figure["caption"].strip() or "\n" in figure["caption"]:
                failures.append("%s: the caption must be one line" % name)
            drawn = figure["axes"]
            if len(drawn) != axes:
                failures.append("%s: %d axes, expected %d" % (name, len(drawn), axes))
                continue
            have = {a["xlabel"] for a in drawn} | {a["ylabel"] for a in drawn}
            if not labels <= have:
                failures.append("%s: labels %s missing (has %s)" % (name, sorted(labels - have), sorted(have)))
            got = [(a["lines"], a["images"]) for a in drawn]
            if got != traces:
                failures.append("%s: traces per axis %s, expected %s" % (name, got, traces))
            committed = os.path.join(ROOT, "docs", "images", "gallery", figure["file"])
            if not os.path.isfile(committed):
                failures.append("%s: not committed as %s" % (name, committed))
            with open(page_path(figure["page"]), encoding="utf-8") as f:
                page = f.read()
            if "images/gallery/%s)" % figure["file"] not in page:
                failures.append("%s: not shown on %s" % (name, page_path(figure["page"])))
            elif "*%s*" % figure["caption"] not in page:
                failures.append("%s: %s does not give its caption: *%s*" % (name, page_path(figure["page"]),
                                                                           figure["caption"]))
        with open(markdown, encoding="utf-8") as f, open(os.path.join(ROOT, "docs", "gallery.md"),
                                                         encoding="utf-8") as g:
            if f.read() != g.read():
                failures.append("docs/gallery.md is not what scripts/gallery.py --markdown writes now")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("gallery_test: " + failure)
    if failures:
        sys.exit(1)
    print("gallery_test: %d figures checked" % len(EXPECTED))


if __name__ == "__main__":
    main()
