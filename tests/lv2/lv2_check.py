#!/usr/bin/env python3
"""The LV2 bundles checked by clients written elsewhere (Debian's lilv-utils, sordi, jalv, jackd2).

  lv2_check.py validate|list|ports|bench|jalv|state   --build B --voltkit V --drive D
  lv2_check.py apply MODULE                           --build B --voltkit V --drive D

B is the build folder (its lv2/bundles.tsv lists every deliverable: bridged with URI and bundle, or not
bridged with the reason); the bundles are on LV2_PATH. Every scratch folder is made with a unique name.
"""
import argparse
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LV2_SPEC_DIR = "/usr/lib/lv2"
BLOCK = 256  # the driver's block, and the voltkit render it is held against


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(cmd, env=None, timeout=240, check=True):
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        fail("%s exited %d\n%s\n%s" % (" ".join(cmd), p.returncode, p.stdout[-3000:], p.stderr[-3000:]))
    return p


def bundles(args):
    rows = []
    with open(os.path.join(args.build, "lv2", "bundles.tsv"), encoding="utf-8") as f:
        for line in f:
            file, state, what, bundle = line.rstrip("\n").split("\t")
            rows.append({"file": file, "bridged": state == "bridged", "what": what, "bundle": bundle})
    return rows


def lv2_env(args):
    env = dict(os.environ)
    env["LV2_PATH"] = args.lv2_dir
    return env


def realtime_env(args):
    """lv2_env with the real-time interposer (built beside voltkit) preloaded, for lv2_drive --realtime."""
    env = lv2_env(args)
    env["LD_PRELOAD"] = os.path.join(os.path.dirname(os.path.abspath(args.voltkit)), "libvoltkit_realtime.so")
    return env


def info(args, module):
    p = run([args.voltkit, "info", os.path.join(args.modules, module + ".so")])
    return json.loads(p.stdout)


# ---- WAV (32-bit float, as voltkit and libsndfile write it)

def read_wav(path):
    data = open(path, "rb").read()
    pos, channels, samples = 12, 0, b""
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if bits != 32:
                fail(path + ": not 32-bit float")
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    values = struct.unpack("<%df" % (len(samples) // 4), samples)
    return [values[c::channels] for c in range(channels)]


# ---- pins and port values

def enum_items(range_text):
    if range_text is None:
        return []
    m = re.match(r"^\s*range\s+(-?\d+)\s*,\s*(-?\d+)\s*$", range_text)
    if m:
        return [(m.group(1), int(m.group(1))), (m.group(2), int(m.group(2)))]
    items, nxt = [], 0
    for item in range_text.split(","):
        if "=" in item:
            name, value = item.split("=", 1)
            try:
                nxt = int(value.strip())
            except ValueError:
                pass
            item = name
        items.append((item.strip(), nxt))
        nxt += 1
    return items


def is_control(pin):
    return pin["dsp_index"] is not None and pin["datatype"] in ("float", "int", "enum", "bool")


def is_text(pin):
    """A text input: a string parameter of the plug-in, set through its Control port."""
    return pin["dsp_index"] is not None and pin["datatype"] == "text" and pin["direction"] != "out"


def port_value(pin, value):
    """The LV2 port value (what the pin's variable holds) of a patch value."""
    t = pin["datatype"]
    if t == "float":
        return float(value) if isinstance(value, str) else float(value) * 10.0
    if t == "bool":
        return 1.0 if value in (True, 1, "1", "true") else 0.0
    if t == "enum" and isinstance(value, str):
        for name, v in enum_items(pin["range"]):
            if name == value.strip():
                return float(v)
        return float(int(value))
    return float(int(value))


def patch_value(pin, value):
    """The same value written so that voltkit reads exactly it."""
    t = pin["datatype"]
    if t == "float":
        return "%.9g" % value
    if t == "bool":
        return value > 0
    if t == "text":
        return value
    return int(value)


def default_port_value(pin):
    text = (pin["default"] or "").strip()
    t = pin["datatype"]
    if t == "float":
        try:
            return float(text)
        except ValueError:
            return 0.0
    if t == "bool":
        return 1.0 if text in ("1", "true") else 0.0
    if t == "enum":
        items = enum_items(pin["range"])
        try:
            return float(int(text))
        except ValueError:
            for name, v in items:
                if name == text:
                    return float(v)
            return float(items[0][1]) if items else 0.0
    try:
        return float(int(text))
    except ValueError:
        return 0.0


def symbols_of(desc):
    """The port symbol of every DSP pin, as the bridge's plan makes them."""
    taken, out = set(), {}
    for pin in desc["pins"]:
        if pin["dsp_index"] is None:
            continue
        s = re.sub(r"[^a-z0-9]+", "_", pin["name"].lower()).strip("_")
        if not s or s[0].isdigit():
            s = "_" + s
        u, n = s, 2
        while u in taken:
            u, n = "%s_%d" % (s, n), n + 1
        taken.add(u)
        out[pin["index"]] = u
    # The Control port, after the pins, where the module has text inputs.
    if any(is_text(p) for p in desc["pins"]):
        u, n = "control", 2
        while u in taken:
            u, n = "control_%d" % n, n + 1
        out["control"] = u
    return out


# ---- the checks

def check_validate(args):
    # The schemas Debian's lv2-dev ships: every Turtle file of the package.
    listed = run(["dpkg", "-L", "lv2-dev"]).stdout.split("\n")
    schemas = sorted(f for f in listed if f.endswith(".ttl") and f.startswith(LV2_SPEC_DIR + "/"))
    if not schemas:
        fail("lv2-dev ships no schemas here (dpkg -L lv2-dev lists no .ttl file under %s)" % LV2_SPEC_DIR)
    for row in bundles(args):
        if not row["bridged"]:
            continue
        folder = os.path.join(args.lv2_dir, row["bundle"])
        ttl = [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".ttl")]
        p = run(["sord_validate"] + schemas + ttl, check=False)
        out = p.stdout + p.stderr
        if p.returncode != 0 or not re.search(r"Found 0 errors", out):
            fail("sord_validate %s:\n%s" % (row["bundle"], out[-4000:]))
        print("%s: %s" % (row["bundle"], out.strip().splitlines()[-1]))


def check_list(args):
    listed = set(run(["lv2ls"], env=lv2_env(args)).stdout.split())
    for row in bundles(args):
        if row["bridged"] and row["what"] not in listed:
            fail("lv2ls does not list %s (%s)" % (row["what"], row["file"]))
        if not row["bridged"] and any(u.endswith(":" + row["file"]) for u in listed):
            fail("lv2ls lists %s, which is not bridged" % row["file"])
    print("lv2ls lists all %d bridged deliverables" % sum(r["bridged"] for r in bundles(args)))


def lv2info_ports(args, uri):
    text = run(["lv2info", uri], env=lv2_env(args)).stdout
    ports = []
    for block in re.split(r"\n\tPort \d+:\n", text)[1:]:
        port = {"types": re.findall(r"lv2core#(\w+Port)|atom#(AtomPort)", block)}
        port["types"] = {a or b for a, b in port["types"]}
        for key in ("Symbol", "Name", "Minimum", "Maximum", "Default"):
            m = re.search(r"\t\t%s:\s+(.*)" % key, block)
            if m:
                port[key] = m.group(1).strip()
        port["points"] = {int(v): label for v, label in re.findall(r"\t\t\t(-?\d+) = \"(.*)\"", block)}
        port["properties"] = set(re.findall(r"lv2core#(integer|toggled|enumeration)", block))
        ports.append(port)
    return ports


def check_parameters(args, row, desc, symbols):
    """The text inputs are the plug-in's string parameters, as sordi reads the bundle's Turtle."""
    folder = os.path.join(args.lv2_dir, row["bundle"])
    ttl = os.path.join(folder, [f for f in os.listdir(folder) if f.endswith(".ttl") and f != "manifest.ttl"][0])
    triples = set()
    for line in run(["sordi", ttl]).stdout.splitlines():
        m = re.match(r'^(<[^>]*>|_:\S+) <([^>]*)> (.*) \.$', line)
        if m:
            triples.add((m.group(1), m.group(2), m.group(3)))
    lv2, rdfs, patch = "http://lv2plug.in/ns/lv2core#", "http://www.w3.org/2000/01/rdf-schema#", "http://lv2plug.in/ns/ext/patch#"
    texts = [p for p in desc["pins"] if is_text(p)]
    writable = {o for s_, p, o in triples if s_ == "<%s>" % row["what"] and p == patch + "writable"}
    want = {"<%s#%s>" % (row["what"], symbols[p["index"]]) for p in texts}
    if writable != want:
        fail("%s: patch:writable %s, the text pins are %s" % (row["file"], sorted(writable), sorted(want)))
    for pin in texts:
        subject = "<%s#%s>" % (row["what"], symbols[pin["index"]])
        for predicate, obj in (("http://www.w3.org/1999/02/22-rdf-syntax-ns#type", "<%sParameter>" % lv2),
                               (rdfs + "label", json.dumps(pin["name"])),
                               (lv2 + "symbol", json.dumps(symbols[pin["index"]])),
                               (rdfs + "range", "<http://lv2plug.in/ns/ext/atom#String>")):
            if (subject, predicate, obj) not in triples:
                fail("%s: text pin %r: no %s %s in its Turtle" % (row["file"], pin["name"], predicate, obj))
    return len(texts)


def check_ports(args):
    for row in bundles(args):
        if not row["bridged"]:
            continue
        desc = info(args, row["file"])
        pins = [p for p in desc["pins"] if p["dsp_index"] is not None and not is_text(p)]
        ports = lv2info_ports(args, row["what"])
        symbols = symbols_of(desc)
        texts = check_parameters(args, row, desc, symbols)
        if texts:
            # The Control port comes last: an atom input taking patch messages, designated lv2:control.
            control = ports.pop() if ports else {}
            if control.get("types") != {"AtomPort", "InputPort"} or control.get("Symbol") != symbols["control"] or \
                    control.get("Name") != "Control":
                fail("%s: the last port is %s, not the Control port" % (row["file"], control))
        if len(ports) != len(pins):
            fail("%s: lv2info shows %d ports for %d DSP pins" % (row["file"], len(ports), len(pins)))
        for pin, port in zip(pins, ports):
            where = "%s: pin %r" % (row["file"], pin["name"])
            want = {"fsample": "AudioPort", "midi": "AtomPort"}.get(pin["datatype"], "ControlPort")
            direction = "OutputPort" if pin["direction"] == "out" else "InputPort"
            if port["types"] != {want, direction}:
                fail("%s: port types %s, expected %s" % (where, sorted(port["types"]), [want, direction]))
            if port.get("Name") != pin["name"] or port.get("Symbol") != symbols[pin["index"]]:
                fail("%s: port named %r (%r)" % (where, port.get("Name"), port.get("Symbol")))
            if want != "ControlPort":
                continue
            if abs(float(port["Default"]) - default_port_value(pin)) > 1e-6 * max(1, abs(default_port_value(pin))):
                fail("%s: default %s, the pin's default text says %s" % (where, port["Default"], pin["default"]))
            props = {"bool": {"integer", "toggled"}, "int": {"integer"}, "float": set()}.get(pin["datatype"])
            items = enum_items(pin["range"])
            ranged = pin["range"] is not None and re.match(r"^\s*range\s", pin["range"])
            if pin["datatype"] == "enum":
                props = {"integer"} if ranged or not items else {"integer", "enumeration"}
            if port["properties"] != props:
                fail("%s: properties %s, expected %s" % (where, sorted(port["properties"]), sorted(props)))
            if pin["datatype"] == "enum" and items:
                lo, hi = min(v for _, v in items), max(v for _, v in items)
                if float(port["Minimum"]) != lo or float(port["Maximum"]) != hi:
                    fail("%s: range %s..%s, the range text says %d..%d" % (where, port["Minimum"], port["Maximum"], lo, hi))
                if not ranged and port["points"] != {v: n for n, v in items}:
                    fail("%s: scale points %s, the range text says %s" % (where, port["points"], items))
        print("%s: %d ports as the pins say, %d text parameters" % (row["file"], len(ports) + (texts > 0), texts))


def compare(label, expected_path, actual_path):
    expected, actual = read_wav(expected_path), read_wav(actual_path)
    if len(expected) != len(actual) or any(len(a) != len(b) for a, b in zip(expected, actual)):
        fail("%s: %d channels of %d frames, voltkit wrote %d of %d" % (
            label, len(actual), len(actual[0]) if actual else 0, len(expected), len(expected[0]) if expected else 0))
    peak = max((abs(x) for ch in expected for x in ch), default=0.0)
    worst = max((abs(a - b) for ce, ca in zip(expected, actual) for a, b in zip(ce, ca)), default=0.0)
    limit = 1e-6 * peak
    if not worst <= limit:
        fail("%s: differs from voltkit render by %g (peak %g, allowed %g)" % (label, worst, peak, limit))
    print("%s: matches voltkit render (largest difference %g, peak %g)" % (label, worst, peak))


def check_apply(args):
    row = next((r for r in bundles(args) if r["file"] == args.module), None)
    if row is None:
        fail("%s is no deliverable of this build" % args.module)
    if not row["bridged"]:
        # A module that is not bridged has no bundle, and docs/lv2.md says why.
        if os.path.exists(os.path.join(args.lv2_dir, vk_bundle_name(args.module))):
            fail("%s is not bridged but has a bundle" % args.module)
        doc = open(os.path.join(ROOT, "docs", "lv2.md"), encoding="utf-8").read()
        if "`%s`" % args.module not in doc:
            fail("docs/lv2.md does not list %s, which is not bridged (%s)" % (args.module, row["what"]))
        print("%s: not bridged (%s), listed in docs/lv2.md" % (args.module, row["what"]))
        return
    uri = row["what"]
    desc = info(args, args.module)
    pins = {p["index"]: p for p in desc["pins"]}
    audio_in = [p for p in desc["pins"] if p["dsp_index"] is not None and p["datatype"] == "fsample" and p["direction"] != "out"]
    audio_out = [p for p in desc["pins"] if p["dsp_index"] is not None and p["datatype"] == "fsample" and p["direction"] == "out"]
    controls = [p for p in desc["pins"] if is_control(p) and p["direction"] != "out"]
    texts = [p for p in desc["pins"] if is_text(p)]
    symbols = symbols_of(desc)
    by_name = {}
    for p in desc["pins"]:
        by_name.setdefault(p["name"], p)
    patch_path = os.path.join(ROOT, "patches", args.module + ".json")
    reference = json.load(open(patch_path, encoding="utf-8"))
    frames = reference["frames"]
    placements = [m for m in reference["modules"] if m["module"] == args.module]
    if not placements:
        fail("%s has no placement of %s" % (patch_path, args.module))
    moved_somewhere = False
    with tempfile.TemporaryDirectory(prefix="lv2-%s-" % re.sub(r"\W", "_", args.module)) as scratch:
        for m in placements:
            mid = m["id"]
            label = "%s (%s)" % (args.module, mid)
            # The reference input: what the reference patch feeds this placement's audio inputs.
            recorder = dict(reference)
            recorder["record"] = {"in.wav": ["%s:#%d" % (mid, p["index"]) for p in audio_in]}
            recorder.pop("gui_record", None)
            write_json(os.path.join(scratch, "record.json"), recorder)
            render(args, os.path.join(scratch, "record.json"), scratch)
            in_wav = os.path.join(scratch, "in.wav")
            # The controls at the start, and their moves: the patch's, or one made here.
            start = {p["index"]: default_port_value(p) for p in controls}
            start_texts = {}  # the texts the placement starts with: set at frame 0
            for name, value in m.get("pins", {}).items():
                p = by_name.get(name)
                if p is not None and p in controls:
                    start[p["index"]] = port_value(p, value)
                if p is not None and p in texts:
                    start_texts[p["index"]] = value
            moves = []  # (frame, pin, value): a control port moved, or a text set
            for event in reference.get("events", []):
                for ref, value in event.get("set", {}).items():
                    ident, name = ref.split(":", 1)
                    p = by_name.get(name)
                    if ident == mid and p is not None and p in controls and event["frame"] > 0:
                        moves.append((event["frame"], p["index"], port_value(p, value)))
                    if ident == mid and p is not None and p in texts and event["frame"] > 0:
                        moves.append((event["frame"], p["index"], value))
            if texts and not any(pins[i] in texts for _, i, _ in moves):
                fail("%s sets no text mid-file for %s" % (patch_path, label))
            if not moves and controls:
                p = controls[0]
                moves.append((frames // 2 + 37, p["index"], moved_value(p, start[p["index"]])))
            moved_somewhere = moved_somewhere or bool(moves)

            def vk_patch(block, with_moves):
                # lv2apply cannot set a text parameter: only the driver's case (with_moves) has the texts.
                first = {**start, **(start_texts if with_moves else {})}
                events = [{"frame": 0, "set": {"%s:#%d" % (mid, i): patch_value(pins[i], v) for i, v in first.items()}}] if first else []
                if with_moves:
                    events += [{"frame": f, "set": {"%s:#%d" % (mid, i): patch_value(pins[i], v)}} for f, i, v in moves]
                return {"sample_rate": reference.get("sample_rate", 44100), "block_size": block, "frames": frames,
                        "modules": [{"id": mid, "module": args.module}],
                        "sources": [{"to": "%s:#%d" % (mid, p["index"]), "signal": "wav", "file": "in.wav", "channel": c}
                                    for c, p in enumerate(audio_in)],
                        "events": events,
                        "record": {"vk.wav": ["%s:#%d" % (mid, p["index"]) for p in audio_out]}}

            # lv2apply runs one frame at a time: held against voltkit rendering one-frame blocks.
            write_json(os.path.join(scratch, "apply.json"), vk_patch(1, False))
            render(args, os.path.join(scratch, "apply.json"), scratch)
            cmd = ["lv2apply", "-i", in_wav, "-o", os.path.join(scratch, "lv2apply.wav")]
            for i, v in start.items():
                cmd += ["-c", symbols[i], repr(v)]
            run(cmd + [uri], env=lv2_env(args))
            compare(label + ", lv2apply", os.path.join(scratch, "vk.wav"), os.path.join(scratch, "lv2apply.wav"))

            # The controls moved mid-file: our lilv driver, in blocks of BLOCK split at each move.
            write_json(os.path.join(scratch, "moved.json"), vk_patch(BLOCK, True))
            render(args, os.path.join(scratch, "moved.json"), scratch)
            cmd = [args.drive, uri, "--in", in_wav, "--out", os.path.join(scratch, "drive.wav"), "--block", str(BLOCK)]
            for i, v in start.items():
                cmd += ["--control", symbols[i], repr(v)]
            for i, v in start_texts.items():
                cmd += ["--text", "0", symbols[i], v]
            for f, i, v in moves:
                cmd += ["--text", str(f), symbols[i], v] if pins[i] in texts else ["--set", str(f), symbols[i], repr(v)]
            # run() with the real-time interposer preloaded: no allocation, lock, sleep or file call in it,
            # the host engine's answers to the module included.
            run(cmd + ["--realtime"], env=realtime_env(args))
            what = ", ".join(("%s to %r at %d" if pins[i] in texts else "%s to %g at %d") % (pins[i]["name"], v, f)
                             for f, i, v in moves) or "no control port"
            compare(label + ", lv2_drive (%s)" % what, os.path.join(scratch, "vk.wav"), os.path.join(scratch, "drive.wav"))
    if controls and not moved_somewhere:
        fail("%s: no case moved a control" % args.module)


def moved_value(pin, value):
    if pin["datatype"] == "bool":
        return 1.0 - value
    if pin["datatype"] == "enum":
        values = sorted({v for _, v in enum_items(pin["range"])})
        if len(values) >= 2:
            return float(values[(values.index(value) + 1) % len(values)] if value in values else values[-1])
        return value + 1
    if pin["datatype"] == "int":
        return value + 1
    return value * 0.5 if value != 0 else 1.0


def vk_bundle_name(file):
    return re.sub(r"[^A-Za-z0-9_-]", "_", file) + ".lv2"


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)


def render(args, patch, out):
    run([args.voltkit, "render", patch, "--out", out, "--modules", args.modules])


def check_bench(args):
    p = run(["lv2bench", "-b", "1024", "-n", str(1 << 17)], env=lv2_env(args), timeout=280)
    for row in bundles(args):
        if row["bridged"] and not re.search(r"^\s*\S+\s+\S+\s+" + re.escape(row["what"]) + r"\s*$|" + re.escape(row["what"]), p.stdout):
            fail("lv2bench did not run %s:\n%s\n%s" % (row["what"], p.stdout, p.stderr))
    if "rror" in p.stderr:
        fail("lv2bench reported an error:\n" + p.stderr)
    print(p.stdout)


def check_state(args):
    for row in bundles(args):
        if not row["bridged"]:
            continue
        desc = info(args, row["file"])
        controls = [p for p in desc["pins"] if is_control(p) and p["direction"] != "out"]
        texts = [p for p in desc["pins"] if is_text(p)]
        if not controls and not texts:
            continue
        audio_in = [p for p in desc["pins"] if p["dsp_index"] is not None and p["datatype"] == "fsample" and p["direction"] != "out"]
        symbols = symbols_of(desc)
        with tempfile.TemporaryDirectory(prefix="lv2-state-") as scratch:
            in_wav = os.path.join(scratch, "in.wav")
            write_silence(in_wav, len(audio_in), 2048)
            cmd = [args.drive, row["what"], "--in", in_wav, "--out", os.path.join(scratch, "out.wav"), "--state-check"]
            for p in controls:
                cmd += ["--set", "1000", symbols[p["index"]], repr(moved_value(p, default_port_value(p)))]
            # Each text set twice, the second mid-block: the state holds the last. A third, one byte
            # longer than the room the bridge holds for a text (8192 bytes), is left out.
            for n, p in enumerate(texts):
                cmd += ["--text", "100", symbols[p["index"]], "(1,1,1)(0,0,1)"]
                cmd += ["--text", "1001", symbols[p["index"]], state_text(n)]
                cmd += ["--text", "1500", symbols[p["index"]], "(8,8,1)" + " " * 8186]
            out = run(cmd, env=lv2_env(args)).stdout
            saved, _, restored = out.partition("restored:\n")
            for n, p in enumerate(texts):
                key = re.escape("<%s#%s>" % (row["what"], symbols[p["index"]]))
                for label, part in (("saves", saved), ("restores", restored)):
                    m = re.search(key + r'\s+"((?:[^"\\]|\\.)*)"', part)
                    if m is None or m.group(1) != state_text(n):
                        fail("%s: the state %s %s as %s, it was set to %r\n%s" % (
                            row["file"], label, p["name"], m and repr(m.group(1)), state_text(n), out))
            for p in controls:
                want = moved_value(p, default_port_value(p))
                m = re.search(re.escape("<%s#%s>" % (row["what"], symbols[p["index"]])) + r'\s+"?([-0-9.eE+]+)', out)
                if m is None or abs(float(m.group(1)) - want) > 1e-6 * max(1.0, abs(want)):
                    fail("%s: the state saves %s as %s, the port was %g\n%s" % (row["file"], p["name"], m and m.group(1), want, out))
        print("%s: the state saves and restores %d controls and %d texts" % (row["file"], len(controls), len(texts)))


def state_text(n):
    """The text the state check leaves in text pin n: the first fills the room a text has, 8192 bytes."""
    text = "(8,8,2)(0,0,%d)(3,1,-25.5)" % (n + 10)
    return text.ljust(8192) if n == 0 else text


def write_silence(path, channels, frames):
    data = b"\0" * (4 * channels * frames)
    hdr = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 3, channels, 44100, 44100 * channels * 4, channels * 4, 32) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(hdr + data)


def check_jalv(args):
    name = "vk-lv2-%d-%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
    env = lv2_env(args)
    env["JACK_DEFAULT_SERVER"] = name
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    env["JACK_NO_START_SERVER"] = "1"  # jalv must reach our server, never start one of its own
    jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "44100", "-p", "1024"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             start_new_session=True)
    try:
        for row in bundles(args):
            if not row["bridged"]:
                continue
            run_jalv(args, env, row)
    finally:
        os.killpg(jackd.pid, signal.SIGTERM)
        try:
            jackd.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(jackd.pid, signal.SIGKILL)
            jackd.wait()


def run_jalv(args, env, row):
    # jalv waits for the server for as long as it takes to start; it quits when its input ends. It is
    # given a bounded number of tries while the server comes up.
    deadline = time.monotonic() + 60
    while True:
        jalv = subprocess.Popen(["jalv", "-n", "vk-" + re.sub(r"\W", "_", row["file"]), row["what"]], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = []
        ready = False
        while True:
            line = jalv.stdout.readline()
            if not line:
                break
            lines.append(line)
            if "Update rate:" in line:  # the last line before jalv activates the plug-in
                ready = True
                break
        if ready:
            break
        jalv.wait(timeout=30)
        if time.monotonic() > deadline:
            fail("jalv never connected to the JACK server:\n" + "".join(lines))
        time.sleep(0.2)
    # Ready: the plug-in is processing. One second of audio, then the input ends and jalv quits.
    time.sleep(1.0)
    try:
        out, _ = jalv.communicate(input="", timeout=60)
    except subprocess.TimeoutExpired:
        jalv.kill()
        out, _ = jalv.communicate()
        fail("jalv did not quit with %s:\n%s" % (row["file"], "".join(lines) + out))
    text = "".join(lines) + out
    if jalv.returncode != 0 or re.search(r"error|xrun|rule of the strict host", text, re.I):
        fail("jalv with %s exited %d:\n%s" % (row["file"], jalv.returncode, text))
    block = re.search(r"Block length:\s*(\d+)", text)
    if block is None:
        fail("jalv with %s reported no block length:\n%s" % (row["file"], text))
    print("%s: ran under jalv for a second, %s-frame blocks" % (row["file"], block.group(1)))


# MIDI events for the MIDI check: (frame, bytes). Two at one frame, one at a block's last frame, one at
# the next block's first, one- two- and three-byte messages.
MIDI_EVENTS = [(0, [0x90, 60, 100]), (100, [0x80, 60, 0]), (255, [0xB0, 7, 127]), (256, [0xC0, 5]),
               (700, [0x90, 64, 1]), (700, [0xE0, 0, 64]), (1501, [0xF8]), (2999, [0x90, 1, 2])]
MIDI_FRAMES = 3000


def check_midi(args):
    """MIDI events reach the module at their frames: a fixture whose output holds the last message."""
    listed = {}
    with open(os.path.join(os.path.dirname(args.fixture_lv2_dir), "fixture_bundles.tsv"), encoding="utf-8") as f:
        for line in f:
            file, state, what, _ = line.rstrip("\n").split("\t")
            listed[file] = (state, what)
    env = dict(os.environ)
    env["LV2_PATH"] = os.path.abspath(args.fixture_lv2_dir)
    for library in args.midi_modules:
        file = os.path.splitext(os.path.basename(library))[0]
        state, uri = listed.get(file, ("missing", ""))
        if state != "bridged":
            fail("%s is not bridged: %s" % (file, uri))
        with tempfile.TemporaryDirectory(prefix="lv2-midi-%s-" % file) as scratch:
            patch = {"sample_rate": 44100, "block_size": BLOCK, "frames": MIDI_FRAMES,
                     "modules": [{"id": "m", "module": file}],
                     "events": [{"frame": f, "to": "m:MIDI", "midi": b} for f, b in MIDI_EVENTS],
                     "record": {"vk.wav": ["m:Out"]}}
            write_json(os.path.join(scratch, "midi.json"), patch)
            run([args.voltkit, "render", os.path.join(scratch, "midi.json"), "--out", scratch,
                 "--modules", os.path.dirname(library)])
            cmd = [args.drive, uri, "--frames", str(MIDI_FRAMES), "--out", os.path.join(scratch, "drive.wav"),
                   "--block", str(BLOCK)]
            for f, b in MIDI_EVENTS:
                cmd += ["--midi", str(f)] + ["0x%02x" % x for x in b]
            run(cmd, env=env)
            out = read_wav(os.path.join(scratch, "drive.wav"))[0]
            # Every message from its frame on, until the next: the output steps exactly there.
            message, at = 0.0, 0
            for frame in range(MIDI_FRAMES):
                while at < len(MIDI_EVENTS) and MIDI_EVENTS[at][0] == frame:
                    message = float(sum(x << (8 * i) for i, x in enumerate(MIDI_EVENTS[at][1])))
                    at += 1
                if out[frame] != message:
                    fail("%s: frame %d holds %g, the last MIDI message by then was %g" % (file, frame, out[frame], message))
            compare(file + ", lv2_drive with %d MIDI events" % len(MIDI_EVENTS), os.path.join(scratch, "vk.wav"),
                    os.path.join(scratch, "drive.wav"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["validate", "list", "ports", "apply", "bench", "jalv", "state", "midi"])
    parser.add_argument("module", nargs="?")
    parser.add_argument("--build", required=True)
    parser.add_argument("--voltkit", required=True)
    parser.add_argument("--drive", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--lv2-dir", required=True)
    parser.add_argument("--fixture-lv2-dir")  # midi: the fixtures' bundles
    parser.add_argument("--midi-modules", nargs="*", default=[])  # midi: the fixture libraries
    args = parser.parse_args()
    args.lv2_dir = os.path.abspath(args.lv2_dir)  # lilv reads LV2_PATH entries as absolute folders
    globals()["check_" + args.check](args)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
