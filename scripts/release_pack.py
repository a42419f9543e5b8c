#!/usr/bin/env python3
"""Packs built modules into the pack's release archives, byte for byte the same on every run.

  release_pack.py --source DIR --version V --out DIR [--date EPOCH]
                  [--win32-modules DIR --win32-debug DIR]
                  [--linux-modules DIR --voltkit FILE [--interposer FILE]]
                  --deliverables FILE

Writes voltkit-V-win32.zip and voltkit-V-debug.zip when the Windows folders are given,
voltkit-V-linux-x86_64.tar.gz when the Linux ones are, and SHA256SUMS over the archives written.
Every entry has the same date (--date, else $SOURCE_DATE_EPOCH, else 1980-01-01), owner 0, a mode of
0644 or 0755, and the entries go in sorted order: the archives depend on the files' bytes only.
The debug zip holds <library>.sem.debug for each shipped DLL, checked against the DLL's debug link
(the file name and CRC-32 objcopy --add-gnu-debuglink wrote into it).
"""
import argparse
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
import zlib

# What the Windows zip holds beside the .sem files (docs/user-guide.md lists the same).
WIN32_DOCS = "voltkit-docs"


def fail(message):
    sys.exit("release_pack: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def deliverables(path):
    with open(path, encoding="utf-8") as f:
        names = [line.strip() for line in f if line.strip()]
    if not names:
        fail(path + " lists no deliverables")
    return names


def write_zip(path, entries, date):
    """entries: (name, bytes, executable). Stored deflated at level 9, in sorted order."""
    stamp = time.gmtime(max(date, 315532800))[:6]  # zip dates start at 1980
    with open(path, "wb") as raw:
        with zipfile.ZipFile(raw, "w") as z:
            for name, data, executable in sorted(entries):
                info = zipfile.ZipInfo(name, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3  # Unix: the mode below is what unzip sets
                info.external_attr = (0o100755 if executable else 0o100644) << 16
                z.writestr(info, data, compresslevel=9)


def write_tar_gz(path, top, entries, date):
    """entries: (name below top, bytes, executable); folders are made from the names, in sorted order."""
    folders = set()
    for name, _, _ in entries:
        parts = name.split("/")[:-1]
        for i in range(len(parts)):
            folders.add("/".join(parts[: i + 1]))
    items = [(top, None, True)] + [(top + "/" + f, None, True) for f in folders]
    items += [(top + "/" + name, data, executable) for name, data, executable in entries]
    body = io.BytesIO()
    with tarfile.open(fileobj=body, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data, executable in sorted(items, key=lambda item: item[0]):
            info = tarfile.TarInfo(name)
            info.mtime = date
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o755 if executable else 0o644
                tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as raw:
        # No file name and a fixed time in the gzip header.
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=date, compresslevel=9) as gz:
            gz.write(body.getvalue())


def debug_link(dll):
    """The file name and CRC-32 in the DLL's .gnu_debuglink section."""
    objcopy = os.environ.get("OBJCOPY", "i686-w64-mingw32-objcopy")
    with tempfile.TemporaryDirectory() as scratch:
        section = os.path.join(scratch, "debuglink")
        copy = os.path.join(scratch, "dll")
        r = subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + section, dll, copy],
                           capture_output=True, text=True)
        if r.returncode != 0 or not os.path.isfile(section):
            fail(f"{dll} has no debug link: {r.stderr.strip()}")
        data = read(section)
    name = data[: data.index(0)].decode()
    crc_at = (len(name) + 4) // 4 * 4  # the name, its NUL, padding to 4 bytes, then the CRC
    return name, int.from_bytes(data[crc_at : crc_at + 4], "little")


def guide_pictures(guide):
    """The pictures the user guide shows, as it names them (images/gallery/NAME.png, beside the guide)."""
    return sorted(set(re.findall(r"\]\((images/gallery/[A-Za-z0-9_.-]+\.png)\)", guide.decode("utf-8"))))


def source_docs(source):
    """LICENSE, CHANGELOG.md, the user guide and the pictures it shows, from the source tree."""
    guide = read(os.path.join(source, "docs", "user-guide.md"))
    docs = {
        "LICENSE.txt": read(os.path.join(source, "LICENSE")),
        "CHANGELOG.md": read(os.path.join(source, "CHANGELOG.md")),
        "USER-GUIDE.md": guide,
    }
    for picture in guide_pictures(guide):
        path = os.path.join(source, "docs", picture)
        if not os.path.isfile(path):
            fail(f"the user guide shows {picture}, which docs/ does not hold")
        docs[picture] = read(path)
    return docs


def pack_win32(args, names, out):
    modules, debug = [], []
    for name in names:
        dll = os.path.join(args.win32_modules, name + ".sem")
        if not os.path.isfile(dll):
            fail(dll + " is missing: build the win32 preset")
        modules.append((name + ".sem", read(dll), False))
        link, crc = debug_link(dll)
        debug_file = os.path.join(args.win32_debug, name + ".sem.debug")
        if link != name + ".sem.debug":
            fail(f"{dll} links to {link}, not {name}.sem.debug")
        if not os.path.isfile(debug_file):
            fail(debug_file + " is missing")
        data = read(debug_file)
        if zlib.crc32(data) != crc:
            fail(f"{debug_file} is not the one {dll} was stripped with (its CRC-32 differs from the link's)")
        debug.append((name + ".sem.debug", data, False))
    docs = [(WIN32_DOCS + "/" + n, d, False) for n, d in source_docs(args.source).items()]
    win32 = os.path.join(out, f"voltkit-{args.version}-win32.zip")
    write_zip(win32, modules + docs, args.date)
    debug_zip = os.path.join(out, f"voltkit-{args.version}-debug.zip")
    write_zip(debug_zip, debug, args.date)
    return [win32, debug_zip]


def pack_linux(args, names, out):
    entries = []
    for name in names:
        library = os.path.join(args.linux_modules, name + ".so")
        if not os.path.isfile(library):
            fail(library + " is missing: build the native preset")
        entries.append(("modules/" + name + ".so", read(library), False))
    entries.append(("voltkit", read(args.voltkit), True))
    if args.interposer:
        entries.append((os.path.basename(args.interposer), read(args.interposer), False))
    for n, d in source_docs(args.source).items():
        entries.append((n.replace(".txt", ""), d, False))
    entries.append(("README.md", read(os.path.join(args.source, "README.md")), False))
    for folder in ("", "modules", "images", "images/gallery"):  # the docs folder, which the README links to
        for file in sorted(os.listdir(os.path.join(args.source, "docs", folder))):
            path = os.path.join(args.source, "docs", folder, file)
            if os.path.isfile(path) and file != "user-guide.md":
                entries.append(("docs/" + (folder + "/" if folder else "") + file, read(path), False))
    top = f"voltkit-{args.version}-linux-x86_64"
    linux = os.path.join(out, top + ".tar.gz")
    write_tar_gz(linux, top, entries, args.date)
    return [linux]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--deliverables", required=True)
    p.add_argument("--date", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")))
    p.add_argument("--win32-modules")
    p.add_argument("--win32-debug")
    p.add_argument("--linux-modules")
    p.add_argument("--voltkit")
    p.add_argument("--interposer")
    args = p.parse_args()
    names = deliverables(args.deliverables)
    os.makedirs(args.out, exist_ok=True)
    written = []
    if args.win32_modules:
        written += pack_win32(args, names, args.out)
    if args.linux_modules:
        written += pack_linux(args, names, args.out)
    if not written:
        fail("give --win32-modules or --linux-modules")
    with open(os.path.join(args.out, "SHA256SUMS"), "w", encoding="utf-8") as sums:
        for path in sorted(written):
            sums.write(f"{hashlib.sha256(read(path)).hexdigest()}  {os.path.basename(path)}\n")
    for path in written:
        print(path)


if __name__ == "__main__":
    main()
