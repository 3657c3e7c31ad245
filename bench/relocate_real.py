#!/usr/bin/env python3
"""Relocates real edits between real builds and judges every placement.

Takes pairs of builds of one library (Debian's security updates of libcrypto,
libc, libz, libpng, libexpat, libxml2, libcurl, fetched with apt-get download
into a cache folder), makes edits of the kinds people make to such files
(a "return 0" at a function's start, a longer stub there, a jump turned
round, a string changed, three function starts in one patch), writes each as
`make` writes it (plain and with --context 16), relocates it into the other
build with and without --from, and judges every record the written patch
places by the truth: the function's place in the other build's symbol table,
the instruction matched through the disassembly, the string's only copy.

Usage: bench/relocate_real.py [--kit PATH] [--cache DIR] [--per-pair N]
       [--pairs NAME,...] [--kinds KIND,...] [--context N] [--both-ways]
       [--jobs N] [--show-wrong] [--show-refused REGEX] [--why]
Prints a tally per pair and mode; exits 1 if any record was placed anywhere
but its true place.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PACKAGES = {
    "libcrypto": ("libssl3", "usr/lib/x86_64-linux-gnu/libcrypto.so.3"),
    "libssl": ("libssl3", "usr/lib/x86_64-linux-gnu/libssl.so.3"),
    "libc": ("libc6", "lib/x86_64-linux-gnu/libc.so.6"),
    "libm": ("libc6", "lib/x86_64-linux-gnu/libm.so.6"),
    "libz": ("zlib1g", "lib/x86_64-linux-gnu/libz.so.1.2.13"),
    "libpng": ("libpng16-16", "usr/lib/x86_64-linux-gnu/libpng16.so.16.39.0"),
    "libexpat": ("libexpat1", "lib/x86_64-linux-gnu/libexpat.so.1.8.10"),
    "libxml2": ("libxml2", "usr/lib/x86_64-linux-gnu/libxml2.so.2.9.14"),
    "libcurl": ("libcurl4", "usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0"),
}


def debian_versions(package):
    out = subprocess.run(["apt-cache", "madison", package], capture_output=True,
                         text=True, check=True).stdout
    return sorted({line.split("|")[1].strip() for line in out.splitlines()})


def fetch(cache, package, version):
    folder = os.path.join(cache, f"{package}_{version}".replace(":", "%3a"))
    if os.path.isdir(folder):
        return folder
    os.makedirs(cache, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=cache) as tmp:
        subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=tmp,
                       check=True, capture_output=True)
        deb = [n for n in os.listdir(tmp) if n.endswith(".deb")][0]
        subprocess.run(["dpkg-deb", "-x", os.path.join(tmp, deb), folder + ".part"],
                       check=True)
    os.rename(folder + ".part", folder)
    return folder


class Build:
    """One shared library: its bytes, its functions by name, its strings."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        self.loads = self._loads()
        self.functions = self._functions()
        self._disassembly = None

    def _loads(self):
        out = subprocess.run(["readelf", "-lW", self.path], capture_output=True,
                             text=True, check=True).stdout
        loads = []
        for line in out.splitlines():
            fields = line.split()
            if fields and fields[0] == "LOAD":
                loads.append((int(fields[1], 16), int(fields[2], 16), int(fields[4], 16)))
        return loads

    def file_offset(self, vaddr):
        for offset, start, size in self.loads:
            if start <= vaddr < start + size:
                return vaddr - start + offset
        return None

    def _functions(self):
        out = subprocess.run(["readelf", "--dyn-syms", "-W", self.path],
                             capture_output=True, text=True, check=True).stdout
        by_name, names_at = {}, {}
        for line in out.splitlines():
            fields = line.split()
            if len(fields) < 8 or fields[3] != "FUNC" or fields[6] == "UND":
                continue
            vaddr, size, name = int(fields[1], 16), int(fields[2]), fields[7]
            offset = self.file_offset(vaddr)
            if offset is None or size < 4:
                continue
            by_name[name] = (offset, size)
            names_at.setdefault(offset, []).append(name)
        # One name a place: aliases would count one function twice.
        return {n: v for n, v in by_name.items() if names_at[v[0]][0] == n}

    def instructions(self, name):
        """(offset, length, mnemonic) of each instruction of a function."""
        offset, size = self.functions[name]
        if self._disassembly is None:
            self._disassembly = {}
        if name not in self._disassembly:
            self._disassembly[name] = disassemble(self.data[offset:offset + size], offset)
        return self._disassembly[name]


def disassemble(code, base):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(code)
        f.flush()
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386:x86-64",
                              f"--adjust-vma={base:#x}", "--no-show-raw-insn", f.name],
                             capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S+)", line)
        if m:
            rows.append([int(m.group(1), 16), 0, m.group(2)])
    for i, row in enumerate(rows):
        row[1] = (rows[i + 1][0] if i + 1 < len(rows) else base + len(code)) - row[0]
    return [tuple(r) for r in rows]


def matched_instruction(a, b, name, index):
    """The place in B of instruction INDEX of A's function, through the
    alignment of the two functions' instructions; None where it changed."""
    ins_a, ins_b = a.instructions(name), b.instructions(name)
    tokens_a = [(m, n) for _, n, m in ins_a]
    tokens_b = [(m, n) for _, n, m in ins_b]
    matcher = difflib.SequenceMatcher(None, tokens_a, tokens_b, autojunk=False)
    for i, j, n in matcher.get_matching_blocks():
        if i <= index < i + n:
            return ins_b[j + index - i][0]
    return None


# An edit: a list of (offset in A, new bytes) and the true offset in B of each
# (None where it has none).
def start_edits(a, b, names, stub):
    for name in names:
        fa, fb = a.functions[name][0], b.functions[name][0]
        yield name, [(fa, stub, fb)]


def jump_edits(a, b, names):
    for name in names:
        ins = a.instructions(name)
        for index, (at, length, mnemonic) in enumerate(ins):
            op = a.data[at]
            if length == 2 and mnemonic in ("je", "jne") and op in (0x74, 0x75):
                truth = matched_instruction(a, b, name, index)
                if truth is not None and b.data[truth] != op:
                    truth = None
                yield name, [(at, bytes([op ^ 1]), truth)]
                break


def rodata(build):
    out = subprocess.run(["readelf", "-SW", build.path], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        m = re.search(r"\.rodata\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m:
            return int(m.group(1), 16), int(m.group(2), 16)
    return 0, 0


def string_edits(a, b, limit):
    start, size = rodata(a)
    found = 0
    for m in re.finditer(rb"\0([ -~]{10,60})\0", a.data[start:start + size]):
        text = m.group(1)
        if not re.search(rb"[a-z]{4}", text) or a.data.count(b"\0" + text + b"\0") != 1:
            continue
        at = start + m.start(1)
        copies = [x.start() + 1 for x in re.finditer(re.escape(b"\0" + text + b"\0"), b.data)]
        word = re.search(rb"[a-z]{4}", text)
        truth = copies[0] + word.start() if len(copies) == 1 else None
        yield text.decode(), [(at + word.start(), word.group(0).upper(), truth)]
        found += 1
        if found == limit:
            return


def several_starts(a, b, names):
    """Three neighbouring functions' starts in one patch."""
    ordered = sorted(names, key=lambda n: a.functions[n][0])
    for i in range(0, len(ordered) - 2, 3):
        group = ordered[i:i + 3]
        yield "+".join(group), [(a.functions[n][0], b"\x31\xc0\xc3", b.functions[n][0])
                                for n in group]


def run(cmd):
    return subprocess.run(cmd, capture_output=True)


def judge(kit, a, b, edit, scratch, modes):
    """Makes the edit's patches and relocates them; per mode a tally."""
    label, changes = edit
    work = tempfile.mkdtemp(dir=scratch)
    try:
        modified = bytearray(a.data)
        for at, new, _ in changes:
            modified[at:at + len(new)] = new
        mod_path = os.path.join(work, "m")
        with open(mod_path, "wb") as f:
            f.write(modified)
        results = {}
        for context in sorted({c for c, _ in modes}):
            patch = os.path.join(work, f"p{context}")
            made = run([kit, "make", a.path, mod_path, "-o", patch, "--context", str(context)])
            if made.returncode != 0:
                raise RuntimeError(made.stderr.decode())
            for ctx, from_original in modes:
                if ctx != context:
                    continue
                out = os.path.join(work, "out")
                cmd = [kit, "relocate", patch, b.path, "-o", out, "--partial"]
                if from_original:
                    cmd += ["--from", a.path]
                done = run(cmd)
                results[(ctx, from_original)] = tally(patch, out, done, changes, a, b, f"{mode_name((ctx, from_original))}: {label}")
                if os.path.exists(out):
                    os.unlink(out)
        return results
    finally:
        shutil.rmtree(work)


def records(patch_path):
    """(line of OFS, offset, old, new) of each record of a patch file."""
    lines = open(patch_path, encoding="latin-1").read().splitlines()
    out = []
    for i, line in enumerate(lines):
        if line.startswith("OFS:"):
            old = bytes.fromhex(lines[i + 1][4:].replace(" ", ""))
            new = bytes.fromhex(lines[i + 2][4:].replace(" ", ""))
            out.append((i + 1, int(line[4:].strip(), 16), old, new))
    return out


def left_out(patch_path):
    text = open(patch_path, encoding="latin-1").read()
    return {int(m.group(1)) for m in re.finditer(r"^#left out: line (\d+)", text, re.M)}


def tally(patch, out, done, changes, a, b, label):
    """(placeable, placed right, placed wrong, refused) in changes of the
    edit. Each record of the made patch belongs to the change nearest it; a
    change is placeable when it has a true place where its old bytes stand in
    B, right when each of its records is written at its own offset moved as
    far as the change, wrong when any is written elsewhere."""
    made = records(patch)
    written = os.path.exists(out) and os.path.getsize(out) > 0 and done.returncode in (0, 1)
    placed = records(out) if written else []
    dropped = left_out(out) if written else set()
    kept = [r for r in made if r[0] not in dropped] if written else []
    if len(kept) != len(placed):
        raise RuntimeError(f"{label}: {len(kept)} records kept, {len(placed)} written")
    placed_at = {r[0]: p[1] for r, p in zip(kept, placed)}

    def distance(record, change):
        _, ofs, old, _ = record
        at, new, _ = change
        return max(0, at - (ofs + len(old)), ofs - (at + len(new)))

    owned = {i: [] for i in range(len(changes))}
    for record in made:
        owned[min(range(len(changes)), key=lambda i: distance(record, changes[i]))].append(record)
    counts, wrong, refused = [0, 0, 0, 0], [], []
    for i, (at, new, truth) in enumerate(changes):
        shift = None if truth is None else truth - at
        placeable = truth is not None and all(
            b.data[truth + k] == a.data[at + k] for k in range(len(new)) if a.data[at + k] != new[k])
        counts[0] += placeable
        where = [(r[1], placed_at.get(r[0])) for r in owned[i]]
        if any(w is not None and (shift is None or w != ofs + shift) for ofs, w in where):
            counts[2] += 1
            true = "none" if truth is None else hex(truth)
            got = [hex(w) for _, w in where if w is not None]
            wrong.append(f"{label}: {at:#x} -> {','.join(got)} (true {true})")
        elif placeable and where and all(w is not None for _, w in where):
            counts[1] += 1
        else:
            counts[3] += 1
            if placeable:
                words = refusal_words(done.stdout.decode("latin-1") +
                                      done.stderr.decode("latin-1"), owned[i])
                refused.append(words)
                if SHOW_REFUSED and re.search(SHOW_REFUSED, words):
                    print(f"   REFUSED {label}: {at:#x} (true {truth:#x}): {words}")
    return counts, wrong, refused


SHOW_REFUSED = None


def refusal_words(report, owned):
    """The report's words for the first record of a change, numbers cut."""
    for record in owned:
        m = re.search(rf"^line {record[0]}: offset [0-9A-F]+: (.*)$", report, re.M)
        if m and not m.group(1).startswith("moved") and not m.group(1).startswith("in place"):
            return re.sub(r"0x[0-9A-F]+|\b[0-9A-F]{4,}\b|\d+", "N", m.group(1))[:90]
    return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kit", default="build/hexmend-kit")
    parser.add_argument("--cache", default=os.path.expanduser("~/.cache/hexmend-real-builds"))
    parser.add_argument("--per-pair", type=int, default=400)
    parser.add_argument("--pairs", default=",".join(PACKAGES))
    parser.add_argument("--kinds", default="start,stub,jump,string,several")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--show-wrong", action="store_true")
    parser.add_argument("--both-ways", action="store_true")
    parser.add_argument("--context", type=int, default=16, help="the context of the second patch")
    parser.add_argument("--why", action="store_true", help="the refusals of placeable changes")
    parser.add_argument("--show-refused", metavar="REGEX",
                        help="name each placeable change refused in words that match")
    args = parser.parse_args()
    global SHOW_REFUSED
    SHOW_REFUSED = args.show_refused
    kit = os.path.abspath(args.kit)
    c = args.context
    modes = [(0, True), (c, True), (c, False), (0, False)]
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    any_wrong = False
    grand = {m: [0, 0, 0, 0] for m in modes}
    why = {m: {} for m in modes}
    try:
        for lib in args.pairs.split(","):
            package, inside = PACKAGES[lib]
            versions = debian_versions(package)
            builds = [Build(os.path.join(fetch(args.cache, package, v), inside)) for v in versions]
            pairs = [(builds[i], builds[i + 1]) for i in range(len(builds) - 1)]
            if args.both_ways:
                pairs += [(y, x) for x, y in pairs]
            for a, b in pairs:
                if a.data == b.data:
                    continue
                common = sorted(set(a.functions) & set(b.functions))
                step = max(1, len(common) // args.per_pair)
                names = common[::step][:args.per_pair]
                edits = []
                kinds = args.kinds.split(",")
                if "start" in kinds:
                    edits += [("start", e) for e in start_edits(a, b, names, b"\x31\xc0\xc3")]
                if "stub" in kinds:
                    stub = b"\xb8\x01\x00\x00\x00\xc3" + b"\xcc" * 10
                    edits += [("stub", e) for e in start_edits(a, b, names, stub)]
                if "jump" in kinds:
                    edits += [("jump", e) for e in jump_edits(a, b, names)]
                if "string" in kinds:
                    edits += [("string", e) for e in string_edits(a, b, args.per_pair // 2)]
                if "several" in kinds:
                    edits += [("several", e) for e in several_starts(a, b, names)]
                with ThreadPoolExecutor(args.jobs) as pool:
                    done = list(pool.map(lambda e: (e[0], judge(kit, a, b, e[1], scratch, modes)),
                                         edits))
                title = f"{lib} {versions[builds.index(a)]} -> {versions[builds.index(b)]}"
                print(f"== {title}: {len(edits)} edits")
                for mode in modes:
                    per_kind = {}
                    for kind, results in done:
                        counts, wrong, refused = results[mode]
                        for words in refused:
                            why[mode][words] = why[mode].get(words, 0) + 1
                        k = per_kind.setdefault(kind, [0, 0, 0, 0])
                        for i in range(4):
                            k[i] += counts[i]
                            grand[mode][i] += counts[i]
                        if wrong:
                            any_wrong = True
                            if args.show_wrong:
                                for w in wrong:
                                    print(f"   WRONG {mode_name(mode)} {kind} {w}")
                    row = "  ".join(f"{kind} {c[1]}/{c[0]}" + (f" WRONG {c[2]}" if c[2] else "")
                                    for kind, c in per_kind.items())
                    print(f"  {mode_name(mode):>22}: {row}")
                sys.stdout.flush()
        print("== all")
        for mode in modes:
            c = grand[mode]
            share = 100.0 * c[1] / c[0] if c[0] else 0.0
            print(f"  {mode_name(mode):>22}: placed {c[1]} of {c[0]} placeable ({share:.1f} %),"
                  f" wrong {c[2]}, refused {c[3]}")
            if args.why:
                for words, n in sorted(why[mode].items(), key=lambda x: -x[1])[:12]:
                    print(f"      {n:6d}  {words}")
    finally:
        shutil.rmtree(scratch)
    return 1 if any_wrong else 0


def mode_name(mode):
    context, from_original = mode
    return (f"--context {context}" if context else "plain") + (" --from" if from_original else "")


if __name__ == "__main__":
    sys.exit(main())
