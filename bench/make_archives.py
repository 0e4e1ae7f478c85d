#!/usr/bin/env python3
"""A tree of archives for bench/archive_bench.sh: ARCHIVES containers of many kinds, one in
EVERY holding a listed member (half of those one level deeper, inside a zip inside the archive),
plus, with --extremes, a zip nested 20 deep around the listed member and a small zip whose
listed member follows 450 MiB of zeros. Writes DIR.hdb, the listed member as the one line of a
hash list (MD5:size:name), and prints the number of archives that hold the listed member."""
import argparse
import bz2
import gzip
import hashlib
import io
import lzma
import os
import random
import shutil
import subprocess
import tarfile
import tempfile
import zipfile

LISTED = b"ardyx archive benchmark: the one listed member\n" * 3
KINDS = [".jar", ".docm", ".xlsm", ".apk", ".zip", ".tar.gz", ".tar.xz", ".tar.bz2", ".7z", ".gz"]


def member_bytes(rng, size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\x00\x01\x02", b"MZ", b"lorem", b"ipsum"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + str(rng.randrange(1 << 30)).encode() + b" "
    return bytes(out[:size])


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def tar_bytes(members, mode):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def write_kind(path, kind, members):
    if kind in (".jar", ".docm", ".xlsm", ".apk", ".zip"):
        data = zip_bytes(members)
    elif kind == ".tar.gz":
        data = tar_bytes(members, "w:gz")
    elif kind == ".tar.xz":
        data = tar_bytes(members, "w:xz")
    elif kind == ".tar.bz2":
        data = tar_bytes(members, "w:bz2")
    elif kind == ".gz":
        data = gzip.compress(members[-1][1])
    elif kind == ".7z":
        with tempfile.TemporaryDirectory() as tmp:
            for name, content in members:
                full = os.path.join(tmp, name)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "wb") as f:
                    f.write(content)
            subprocess.run(["7z", "a", "-bd", "-bso0", path, "."], cwd=tmp, check=True)
        return
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--archives", type=int, default=400)
    parser.add_argument("--every", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--extremes", action="store_true")
    # Every archive also named as a kind the walk admits by its name today (".jar" added), so
    # that what is inside is told by its first bytes.
    parser.add_argument("--eligible-names", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    holding = 0
    for i in range(args.archives):
        holds = i % args.every == args.every - 1
        # The holders go round the kinds too.
        kind = KINDS[(i // args.every if holds else i) % len(KINDS)]
        members = [(f"d{j % 4}/m{j}.dat", member_bytes(rng, rng.randrange(1024, 65536)))
                   for j in range(rng.randrange(10, 30))]
        if holds:
            holding += 1
            if kind == ".gz" or (i // args.every) % 2 == 0:
                members.append(("bin/tool.exe", LISTED))
            else:
                members.append(("lib/inner.zip", zip_bytes([("tool.exe", LISTED)])))
        sub = os.path.join(args.dir, f"s{i % 16}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"a{i}{kind}")
        write_kind(path, kind, members)
        if args.eligible_names and kind != ".jar":
            os.rename(path, path + ".jar")
    if args.extremes:
        data = zip_bytes([("tool.exe", LISTED)])
        for level in range(20):
            data = zip_bytes([(f"n{level}.zip", data)])
        with open(os.path.join(args.dir, "nested20.jar"), "wb") as f:
            f.write(data)
        with zipfile.ZipFile(os.path.join(args.dir, "zeros.jar"), "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("zeros.bin", "w", force_zip64=True) as m:
                block = bytes(1 << 20)
                for _ in range(450):
                    m.write(block)
            z.writestr("tool.exe", LISTED)
        holding += 2
    with open(args.dir.rstrip("/") + ".hdb", "w") as f:
        f.write(f"{hashlib.md5(LISTED).hexdigest()}:{len(LISTED)}:Bench.Listed\n")
    print(holding)


if __name__ == "__main__":
    main()
