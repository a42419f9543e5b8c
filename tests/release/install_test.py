#!/usr/bin/env python3
"""Installs a release archive as a new user would and loads every module from it.

  install_test.py linux --source DIR --build DIR --modules DIR
  install_test.py win32 --source DIR --win32-build DIR
  (both with --deliverables FILE, and --archive FILE to install a release's archive instead)

The archive is packed from the build given, by scripts/release_pack.py (what scripts/release.sh runs),
into a scratch folder of its own, and checked by check_archive.py. Then it is unpacked into an empty
folder and every module there is described (voltkit info) and every reference patch, patches/<module>.json,
rendered with --modules naming that folder. Linux: the unpacked voltkit. Windows: the Windows build's
voltkit.exe under Wine, in a fresh Wine prefix inside the scratch folder, the zip unpacked into
"C:\\Host Modules". Exits 77 (a skip) when the Windows build holds no voltkit.exe.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_archive  # noqa: E402

failures = []
started = time.monotonic()


def phase(text):
    print(f"{time.monotonic() - started:7.1f} s  {text}", flush=True)


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def run(command, **kwargs):
    """Runs to its end; its output passes through files, not pipes: Wine's own processes, which outlive
    the program, would hold a pipe open and every call would wait for them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, **kwargs).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, status, out.read().decode(errors="replace"),
                                           err.read().decode(errors="replace"))


def cache_value(build, key):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1]
    return None


def pack(source, scratch, version, names_file, extra, folder="out"):
    out = scratch / folder
    r = run([sys.executable, str(source / "scripts/release_pack.py"), "--source", str(source), "--version",
             version, "--out", str(out), "--deliverables", str(names_file)] + extra)
    if r.returncode != 0:
        sys.exit("release_pack failed:\n" + r.stdout + r.stderr)
    return out


def check_outputs(label, patch, out, result):
    if result.returncode != 0:
        fail(f"{label}: render of {patch.name} ended with {result.returncode}: {result.stderr}")
        return
    recorded = json.loads(patch.read_text()).get("record", {})
    for file in recorded:
        if not (out / file).is_file() or (out / file).stat().st_size <= 44:
            fail(f"{label}: render of {patch.name} wrote no audio to {file}")


def linux(args, source, version, names, names_file, scratch):
    build = Path(args.build)
    archive = Path(args.archive) if args.archive else pack(
        source, scratch, version, names_file,
        ["--linux-modules", args.modules, "--voltkit", str(build / "host/voltkit"),
         "--interposer", str(build / "host/libvoltkit_realtime.so")]) / f"voltkit-{version}-linux-x86_64.tar.gz"
    if not args.archive:
        # The same files packed again, later and into another folder, give the same bytes.
        again = pack(source, scratch, version, names_file,
                     ["--linux-modules", args.modules, "--voltkit", str(build / "host/voltkit"),
                      "--interposer", str(build / "host/libvoltkit_realtime.so")], "again")
        if (again / "SHA256SUMS").read_bytes() != (archive.parent / "SHA256SUMS").read_bytes():
            fail("two packings of the same files differ")
    # A test build's voltkit names its own modules folder; a release's names "modules".
    for problem in check_archive.check(archive, names, version, [str(source), str(build)], not args.archive):
        fail(problem)
    install = scratch / "install"
    install.mkdir()
    with tarfile.open(archive) as tar:
        tar.extractall(install, filter="data") if hasattr(tarfile, "data_filter") else tar.extractall(install)
    top = install / f"voltkit-{version}-linux-x86_64"
    voltkit, modules = str(top / "voltkit"), str(top / "modules")
    r = run([voltkit, "--version"])
    if r.stdout != f"voltkit {version}\n":
        fail(f"voltkit --version printed {r.stdout!r}")
    for name in names:
        r = run([voltkit, "info", name, "--modules", modules])
        if r.returncode != 0:
            fail(f"info {name}: {r.stderr}")
            continue
        info = json.loads(r.stdout)
        if info.get("file") != name + ".so" or info.get("voltkit_version") != version:
            fail(f"info {name} answered file {info.get('file')}, version {info.get('voltkit_version')}")
    patches = scratch / "patches"
    shutil.copytree(source / "patches", patches)
    for name in names:
        render_out = scratch / "render" / name
        render_out.mkdir(parents=True)
        patch = patches / (name + ".json")
        r = run([voltkit, "render", str(patch), "--out", str(render_out), "--modules", modules])
        check_outputs("linux", patch, render_out, r)


def win32(args, source, version, names, names_file, scratch):
    build = Path(args.win32_build)
    voltkit = build / "host/voltkit.exe"
    if not voltkit.is_file():
        print(f"no Windows build in {build}: skipped")
        sys.exit(77)
    archive = Path(args.archive) if args.archive else pack(
        source, scratch, version, names_file,
        ["--win32-modules", cache_value(build, "VK_DIST_DIR") or str(build / "modules"),
         "--win32-debug", cache_value(build, "VK_DEBUG_DIR") or str(build / "debug")]) / f"voltkit-{version}-win32.zip"
    for problem in check_archive.check(archive, names, version, [str(source), str(build)]):
        fail(problem)
    env = dict(os.environ, WINEPREFIX=str(scratch / "wineprefix"))
    wine = [str(source / "scripts/wine-run.sh"), str(voltkit)]
    try:
        phase("packed and checked")
        r = run(wine + ["--version"], env=env)  # makes the fresh prefix
        phase("fresh Wine prefix made")
        if r.stdout.replace("\r\n", "\n") != f"voltkit {version}\n":
            fail(f"voltkit.exe --version printed {r.stdout!r} {r.stderr}")
        folder = scratch / "wineprefix/drive_c/Host Modules"
        folder.mkdir()
        with zipfile.ZipFile(archive) as z:
            z.extractall(folder)
        modules = "C:\\Host Modules"
        for name in names:
            r = run(wine + ["info", modules + "\\" + name + ".sem"], env=env)
            if r.returncode != 0:
                fail(f"info {name}: {r.stderr}")
                continue
            info = json.loads(r.stdout)
            if info.get("file") != name + ".sem" or info.get("voltkit_version") != version:
                fail(f"info {name} answered file {info.get('file')}, version {info.get('voltkit_version')}")
        phase("every module described")
        patches = scratch / "patches"
        shutil.copytree(source / "patches", patches)
        for name in names:
            render_out = scratch / "render" / name
            render_out.mkdir(parents=True)
            patch = patches / (name + ".json")
            r = run(wine + ["render", str(patch), "--out", str(render_out), "--modules", modules], env=env)
            check_outputs("win32", patch, render_out, r)
        leftovers = sorted(set(os.listdir(folder)) - {n + ".sem" for n in names} - {"voltkit-docs"})
        if leftovers:
            print(f"note: the modules left {leftovers} in their folder")
        phase("every reference patch rendered")
    finally:
        run(["wineserver", "-k"], env=env)  # this prefix's server only
        phase("Wine server ended")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("target", choices=["linux", "win32"])
    p.add_argument("--source", required=True)
    p.add_argument("--build")
    p.add_argument("--modules")
    p.add_argument("--win32-build")
    p.add_argument("--deliverables", required=True)
    p.add_argument("--archive", help="an archive to install instead of one packed from the build")
    args = p.parse_args()
    source = Path(args.source).resolve()
    version = (source / "VERSION").read_text().splitlines()[0].strip()
    names_file = Path(args.deliverables)
    names = [line.strip() for line in names_file.read_text().splitlines() if line.strip()]
    scratch = Path(tempfile.mkdtemp(prefix=f"vk-release-{args.target}-"))
    try:
        (linux if args.target == "linux" else win32)(args, source, version, names, names_file, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} failures")
    print(f"{args.target}: {len(names)} modules installed, described and rendered from the archive")


if __name__ == "__main__":
    main()
