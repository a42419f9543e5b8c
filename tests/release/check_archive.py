#!/usr/bin/env python3
"""Checks a release archive holds the documented files and nothing else, its libraries without debug
sections or paths of the build machine.

  check_archive.py ARCHIVE --deliverables FILE --version V [--forbid PATH]... [--host-may-name-paths]

The Windows zip: <deliverable>.sem for every deliverable at its root, and voltkit-docs/ with
USER-GUIDE.md, LICENSE.txt, CHANGELOG.md and the pictures the guide shows (images/gallery/). The Linux
tarball, all below voltkit-V-linux-x86_64/: voltkit, libvoltkit_realtime.so, modules/<deliverable>.so,
README.md, USER-GUIDE.md, LICENSE, CHANGELOG.md, the guide's pictures (images/gallery/), and docs/ with
.md pages and .png pictures only. Every library (and voltkit) holds no
.debug_* section and none of the --forbid paths, as 8-bit or as UTF-16 text: what `strings` would show.
--host-may-name-paths leaves voltkit's bytes unchecked for paths (a test build's voltkit names its own
modules folder; the release's names "modules").
"""
import argparse
import io
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

WIN32_DOCS = ["voltkit-docs/CHANGELOG.md", "voltkit-docs/LICENSE.txt", "voltkit-docs/USER-GUIDE.md"]
LINUX_FILES = ["CHANGELOG.md", "LICENSE", "README.md", "USER-GUIDE.md", "libvoltkit_realtime.so", "voltkit"]


def guide_pictures(guide):
    """The pictures a user guide shows (images/gallery/NAME.png, beside it)."""
    return sorted(set(re.findall(r"\]\((images/gallery/[A-Za-z0-9_.-]+\.png)\)", guide.decode("utf-8"))))


def section_names(data, windows):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        tool = ["i686-w64-mingw32-objdump", "-h"] if windows else ["objdump", "-h"]
        dump = subprocess.run(tool + [f.name], check=True, capture_output=True, text=True).stdout
    return [fields[1] for fields in (line.split() for line in dump.splitlines())
            if len(fields) > 1 and fields[0].isdigit()]


def binary_problems(name, data, windows, forbid, check_paths):
    problems = []
    sections = section_names(data, windows)
    debug = [s for s in sections if s.startswith(".debug")]
    if debug:
        problems.append(f"{name} holds debug sections: {' '.join(debug)}")
    if windows and ".gnu_debuglink" not in sections:
        problems.append(f"{name} has no debug link to its debug file")
    if check_paths:
        for path in forbid:
            for form in (path.encode(), path.encode("utf-16-le")):
                if form in data:
                    problems.append(f"{name} holds the build machine's path {path}")
    return problems


def check(archive, names, version, forbid, host_may_name_paths=False):
    """The problems found, one text each; none for a sound archive."""
    problems = []
    archive = Path(archive)
    if archive.name.endswith("-win32.zip"):
        with zipfile.ZipFile(archive) as z:
            files = {info.filename: z.read(info) for info in z.infolist()}
        guide = files.get("voltkit-docs/USER-GUIDE.md", b"")
        pictures = ["voltkit-docs/" + p for p in guide_pictures(guide)]
        if not pictures:
            problems.append(f"{archive.name}: its user guide shows no picture")
        expected = sorted([n + ".sem" for n in names] + WIN32_DOCS + pictures)
        if sorted(files) != expected:
            extra = sorted(set(files) - set(expected))
            missing = sorted(set(expected) - set(files))
            problems.append(f"{archive.name}: holds {extra} beyond the documented files, lacks {missing}")
        for name, data in sorted(files.items()):
            if name.endswith(".sem"):
                problems += binary_problems(name, data, True, forbid, True)
    elif archive.name.endswith("-linux-x86_64.tar.gz"):
        top = f"voltkit-{version}-linux-x86_64"
        files = {}
        with tarfile.open(archive) as tar:
            for member in tar.getmembers():
                if not (member.name == top or member.name.startswith(top + "/")):
                    problems.append(f"{archive.name}: {member.name} lies outside {top}/")
                elif member.isfile():
                    files[member.name[len(top) + 1 :]] = tar.extractfile(member).read()
                elif not member.isdir():
                    problems.append(f"{archive.name}: {member.name} is neither a file nor a folder")
        expected = set(LINUX_FILES + ["modules/" + n + ".so" for n in names] +
                       guide_pictures(files.get("USER-GUIDE.md", b"")))
        docs = {f for f in files if f.startswith("docs/") and f.endswith((".md", ".png"))}
        if set(files) - docs != expected:
            extra = sorted(set(files) - docs - expected)
            missing = sorted(expected - set(files))
            problems.append(f"{archive.name}: holds {extra} beyond the documented files, lacks {missing}")
        if "docs/host.md" not in files:
            problems.append(f"{archive.name}: lacks docs/host.md, voltkit's page")
        for name, data in sorted(files.items()):
            if name.endswith(".so") or name == "voltkit":
                paths = not (host_may_name_paths and name == "voltkit")
                problems += binary_problems(name, data, False, forbid, paths)
    else:
        problems.append(f"{archive.name}: not a release archive")
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("archive")
    p.add_argument("--deliverables", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--forbid", action="append", default=[])
    p.add_argument("--host-may-name-paths", action="store_true")
    args = p.parse_args()
    names = [line.strip() for line in io.open(args.deliverables, encoding="utf-8") if line.strip()]
    problems = check(args.archive, names, args.version, args.forbid, args.host_may_name_paths)
    for problem in problems:
        print("check_archive: " + problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"{args.archive}: the documented files only, no debug sections, no paths of this machine")


if __name__ == "__main__":
    main()
