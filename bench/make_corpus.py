#!/usr/bin/env python3
"""Writes a deterministic test tree for whole-scan benchmarks.

    make_corpus.py --out DIR [--profile small|medium|large] [--files N] [--seed S] [--small]
                   [--identical]
    make_corpus.py --change DIR [--fraction F] [--seed S]
    make_corpus.py --restore DIR

The tree holds N files over nested directories: scan-eligible and ineligible types, sizes from
a few bytes to tens of MiB (a few large ones, one over the engine's 50 MiB limit), and scripts
whose heuristic score does and does not reach the threshold. Beside the tree it writes
DIR.virus_db.txt, a signature list with the digests of some of the files, and DIR.hdb, the same
digests as a ClamAV hash database (md5:size:name lines). --small keeps every file under 512
bytes, for measuring per-file costs on very many files; --identical gives every file the same
content, so that a scan's clean-hash cache holds one record and the memory a scan needs per
enumerated file shows alone. The same arguments give the same bytes.

Profiles: small is 2,000 files (about 0.2 GB), medium 20,000 (about 2 GB, the default), large
160,000 (about 9 GB); bigfiles is 20,000 files (about 3.5 GB) whose bytes are mostly in 125
eligible binaries of 4 to 50 MiB (log-uniform, 2.4 GB together), one in every 160 files;
--files overrides the count.

--change rewrites a fraction F (default 0.01) of the scan-eligible binary files under DIR with
new content of the same size, keeps their old content in DIR.backup/, and writes the digests of
the new contents to DIR.changed.txt, one per line, in the signature-list format: a scan with
that list must report every changed file. --restore puts the old contents back.
"""

import argparse
import hashlib
import math
import os
import random
import shutil
import sys

ELIGIBLE_BINARY = [".exe", ".dll", ".sys", ".ocx", ".scr", ".msi", ".jar", ".apk", ".lnk",
                   ".docm", ".xlsm"]
ELIGIBLE_TEXT = [".js", ".html", ".htm", ".jsp"]
SCRIPTS = [".php", ".py", ".sh", ".bat", ".ps1", ".vbs", ".pl", ".rb", ".cmd", ".asp"]
INELIGIBLE = [".txt", ".jpg", ".png", ".dat", ".log", ".pdf", ".csv", ".so", ".o", ""]

# Script bodies. The first reaches the heuristic threshold (3 + 1 + 3 = 7 >= 6); the second
# matches rows worth only 1 + 2 = 3; the third matches nothing.
SCRIPT_BAD = "<?php eval(base64_decode($p)); shell_exec($cmd); ?>\n"
SCRIPT_NEAR = "data = base64_decode(blob)\nresult = exec(cmd_line)\n"
SCRIPT_PLAIN = "echo building the project\nfor f in *; do count=$((count + 1)); done\n"

MIB = 1024 * 1024
PROFILES = {"small": 2000, "medium": 20000, "large": 160000, "bigfiles": 20000}


def make_dirs(rng, count):
    """Relative directory paths: a random tree at most six levels deep."""
    dirs = [""]
    depth = {"": 0}
    names = ["src", "lib", "bin", "docs", "cache", "assets", "build", "tmp", "data", "pkg",
             "vendor", "tools", "share", "Program Stuff", "node_modules"]
    while len(dirs) < count:
        parent = rng.choice(dirs)
        if depth[parent] >= 6:
            continue
        name = "%s%d" % (rng.choice(names), len(dirs))
        path = os.path.join(parent, name) if parent else name
        dirs.append(path)
        depth[path] = depth[parent] + 1
    return dirs


def is_large(index, large_every):
    return index % large_every == large_every // 2


def pick_size(rng, small, index, large_every, bigfiles=False):
    if small:
        return rng.randint(1, 511)
    if is_large(index, large_every):
        if bigfiles:
            # Log-uniform from 4 to 50 MiB, the largest size the engine judges.
            return int(math.exp(rng.uniform(math.log(4 * MIB), math.log(50 * MIB))))
        return rng.randint(4 * MIB, 40 * MIB)  # a few large ones
    # Log-uniform from 16 bytes to 512 KiB: most files small, some mid-sized.
    return int(math.exp(rng.uniform(math.log(16), math.log(512 * 1024))))


def change(tree, fraction, seed):
    """Rewrites a fraction of the eligible binary files; see the module's text."""
    tree = os.path.abspath(tree.rstrip("/"))
    backup = tree + ".backup"
    if os.path.exists(backup):
        sys.exit("%s exists: restore the tree first (--restore %s)" % (backup, tree))
    candidates = []
    for root, dirs, names in os.walk(tree):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.splitext(name)[1] in ELIGIBLE_BINARY and os.path.getsize(path) <= 50 * MIB:
                candidates.append(path)
    rng = random.Random(seed)
    chosen = rng.sample(candidates, max(1, int(len(candidates) * fraction)))
    digests = []
    for i, path in enumerate(chosen):
        rel = os.path.relpath(path, tree)
        os.makedirs(os.path.dirname(os.path.join(backup, rel)), exist_ok=True)
        with open(path, "rb") as f:
            old = f.read()
        with open(os.path.join(backup, rel), "wb") as f:
            f.write(old)
        # Same size where possible, so that only the content and the times tell the change.
        tag = ("changed %d %s\n" % (i, rel)).encode()
        new = (tag * (len(old) // len(tag) + 1))[:max(len(old), len(tag))]
        with open(path, "r+b") as f:
            f.write(new)
            f.truncate(len(new))
        digests.append(hashlib.md5(new).hexdigest())
    with open(tree + ".changed.txt", "w", encoding="utf-8") as f:
        f.write("".join(d + "\n" for d in digests))
    print("%s: changed %d of %d eligible binary files" % (tree, len(chosen), len(candidates)),
          file=sys.stderr)


def restore(tree):
    tree = os.path.abspath(tree.rstrip("/"))
    backup = tree + ".backup"
    if not os.path.isdir(backup):
        return
    for root, _, names in os.walk(backup):
        for name in names:
            src = os.path.join(root, name)
            dst = os.path.join(tree, os.path.relpath(src, backup))
            with open(src, "rb") as f, open(dst, "wb") as g:
                g.write(f.read())
    shutil.rmtree(backup)
    if os.path.exists(tree + ".changed.txt"):
        os.remove(tree + ".changed.txt")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out")
    ap.add_argument("--profile", choices=sorted(PROFILES), default="medium")
    ap.add_argument("--files", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--identical", action="store_true")
    ap.add_argument("--change", metavar="DIR")
    ap.add_argument("--fraction", type=float, default=0.01)
    ap.add_argument("--restore", metavar="DIR")
    args = ap.parse_args()
    if args.change:
        return change(args.change, args.fraction, args.seed)
    if args.restore:
        return restore(args.restore)
    if not args.out:
        ap.error("--out, --change or --restore is needed")
    if args.files is None:
        args.files = PROFILES[args.profile]

    rng = random.Random(args.seed)
    out = os.path.abspath(args.out.rstrip("/"))
    os.makedirs(out, exist_ok=True)
    # One block of seeded noise; each file takes a slice of it after a header of its own, so
    # every file has a digest of its own without generating gigabytes of random numbers.
    noise = rng.randbytes(8 * MIB)
    dirs = make_dirs(rng, max(1, args.files // 40))
    for d in dirs:
        if d:
            os.makedirs(os.path.join(out, d), exist_ok=True)

    bigfiles = args.profile == "bigfiles"
    large_every = 160 if bigfiles else max(400, args.files // 25)
    listed = []
    total_bytes = 0
    for i in range(args.files):
        d = rng.choice(dirs)
        kind = rng.random()
        if bigfiles and is_large(i, large_every):
            kind = 0.0  # an eligible binary: the bytes the profile is about are all judged
        if kind < 0.40:
            ext, text = rng.choice(ELIGIBLE_BINARY), None
        elif kind < 0.55:
            ext, text = rng.choice(ELIGIBLE_TEXT), "<html><body>page %d</body></html>\n" % i
        elif kind < 0.75:
            roll = rng.random()
            body = SCRIPT_BAD if roll < 0.05 else SCRIPT_NEAR if roll < 0.15 else SCRIPT_PLAIN
            ext, text = rng.choice(SCRIPTS), body
        else:
            ext, text = rng.choice(INELIGIBLE), None
        name = "f%06d%s" % (i, ext)
        path = os.path.join(out, d, name)
        size = pick_size(rng, args.small, i, large_every, bigfiles)
        header = ("%d %s\n" % (i, name)).encode()
        if text is not None:
            # Scripts and pages stay text, repeated up to their size (the heuristic reads 1 MiB).
            unit = header + text.encode()
            size = min(size, 2 * MIB)
            data = (unit * (size // len(unit) + 1))[:max(size, len(unit))]
        else:
            start = rng.randrange(0, len(noise) - 1)
            body = bytearray(header)
            while len(body) < size:
                body += noise[start:start + size - len(body)]
                start = 0
            data = bytes(body[:max(size, len(header))])
        if args.identical:
            data = b"identical content\n"
        with open(path, "wb") as f:
            f.write(data)
        total_bytes += len(data)
        if ext in ELIGIBLE_BINARY and rng.random() < 0.01:
            listed.append((hashlib.md5(data).hexdigest(), len(data), name))

    if not args.small and not args.identical:
        # One file over the 50 MiB limit: enumerated by nobody.
        big = os.path.join(out, dirs[-1], "over_limit.exe")
        with open(big, "wb") as f:
            for _ in range(51):
                f.write(noise[:MIB])
        total_bytes += 51 * MIB

    with open(out + ".virus_db.txt", "w", encoding="utf-8") as f:
        for md5, _, _ in listed:
            f.write(md5 + "\n")
    with open(out + ".hdb", "w", encoding="utf-8") as f:
        for md5, size, name in listed:
            f.write("%s:%d:Bench.%s\n" % (md5, size, name.replace(".", "_")))
    print("%s: %d files, %d directories, %.1f MB, %d listed digests"
          % (out, args.files, len(dirs), total_bytes / 1e6, len(listed)), file=sys.stderr)


if __name__ == "__main__":
    main()
