#!/usr/bin/env python3
"""ortanik on bzip2, xz and zstd inputs, against the same run on the plain files.

usage: compressed_e2e.py ORTANIK EXAMPLES_DIR

The files are made by the real bzip2, xz and zstd tools, one stream or several
put one after the other. Compressed runs must give byte-identical output files
and the same console output (timestamps masked) as the plain runs, whatever the
files are called. Truncated or damaged files must end the run with status 2 and
one line on standard error naming the format, and leave the output file alone
when the fault is found before the scan. Exits 77 (skipped) when a tool is
missing.
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

ORTANIK, EXAMPLES = sys.argv[1], sys.argv[2]
TOOLS = {"bzip2": ("bz2", ["bzip2", "-c"]), "xz": ("xz", ["xz", "-c", "-T1"]),
         "zstd": ("zst", ["zstd", "-c", "-q"])}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def genome():
    """Genome-like FASTA: 60-column lines, N runs, lower case, ids in the BED form."""
    rng = random.Random(9)
    out = []
    for i, size in enumerate([180_000, 95_003, 40_001]):
        seq = bytearray(rng.choice(b"ACGT") for _ in range(size))
        for _ in range(3):
            at = rng.randrange(size)
            seq[at:at + 700] = b"N" * len(seq[at:at + 700])
        seq[1000:1200] = seq[1000:1200].lower()
        start = 1_000_000 * (i + 1)
        out.append(b">hg18_chr%d_%d_%d_%s\n" % (i + 1, start, start + size, b"+-+"[i:i + 1]))
        out += [bytes(seq[k:k + 60]) + b"\n" for k in range(0, size, 60)]
    return b"".join(out)


def compress(tool, data):
    return subprocess.run(TOOLS[tool][1], input=data, capture_output=True, check=True).stdout


def pieces(tool, data, cuts):
    """One stream per piece between the cut offsets, as `cat a.bz2 b.bz2` makes."""
    edges = [0] + sorted(cuts) + [len(data)]
    return b"".join(compress(tool, data[a:b]) for a, b in zip(edges, edges[1:]))


def run(args, cwd):
    p = subprocess.run([ORTANIK] + args, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, mask(p.stdout), p.stderr


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: no", " ".join(missing))
        sys.exit(77)
    tmp = fresh_dir("compressed-e2e")
    try:
        motifs = b">5ss\nCAGGTAAGT\n>u12\nGTATCCTTT\n>low\nacgTA\n"
        seqs = genome()
        write(os.path.join(tmp, "m.fa"), motifs)
        write(os.path.join(tmp, "g.fa"), seqs)
        record_start = seqs.index(b"\n>", 1000) + 1
        examples = os.path.join(tmp, "ex")
        os.mkdir(examples)
        for name in ("motifs.fa", "promoters.fa"):
            write(os.path.join(examples, name), read(os.path.join(EXAMPLES, name)))

        cases = []  # (motif file, sequence file, budget/rc/bed, the plain pair they stand for)
        faults = []  # (name, bytes, which file, reason, found before the scan)
        for tool, (ext, _) in TOOLS.items():
            whole_m, whole_g = compress(tool, motifs), compress(tool, seqs)
            files = {
                f"m.fa.{ext}": whole_m,
                f"g.fa.{ext}": whole_g,
                f"m.{tool}.txt": pieces(tool, motifs, [3, 20]),  # no extension in the name
                # stream ends inside a line, right before and after a '>', at a
                # block edge of the reader
                f"g.{tool}.dat": pieces(tool, seqs, [7, record_start, record_start + 1, 65536]),
            }
            for name, data in files.items():
                write(os.path.join(tmp, name), data)
            for name in ("motifs.fa", "promoters.fa"):
                write(os.path.join(examples, f"{name}.{ext}"), compress(tool, read(os.path.join(examples, name))))
            cases += [
                ("m.fa", f"g.fa.{ext}", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
                (f"m.fa.{ext}", f"g.fa.{ext}", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
                (f"m.{tool}.txt", f"g.{tool}.dat", ["2", "norc", "nobed"], ("m.fa", "g.fa")),
                (f"ex/motifs.fa.{ext}", f"ex/promoters.fa.{ext}", ["1", "rc", "bed"],
                 ("ex/motifs.fa", "ex/promoters.fa")),
            ]
            faults += [
                (f"cut.{ext}", whole_g[:30], "sequence", f"truncated {tool} data", True),
                (f"motifs-cut.{ext}", whole_m[:-5], "motif", f"truncated {tool} data", True),
                (f"late-cut.{ext}", whole_g[:-100], "sequence", f"truncated {tool} data", False),
                (f"late-garbage.{ext}", whole_g + b"this is not a stream, just text", "sequence",
                 f"invalid {tool} data", False),
            ]

        for motif, seq, rest, (plain_m, plain_s) in cases:
            want = run([plain_m, plain_s, "plain.out"] + rest, tmp)
            got = run([motif, seq, "packed.out"] + rest, tmp)
            what = f"{motif} {seq} {' '.join(rest)}"
            check(want[0] == 0 and got[0] == 0, f"{what}: exit {got[0]} (plain {want[0]}), stderr {got[2]!r}")
            check(read(os.path.join(tmp, "packed.out")) == read(os.path.join(tmp, "plain.out")),
                  f"{what}: output file differs from the plain run")
            check(os.path.getsize(os.path.join(tmp, "plain.out")) > 0, f"{what}: the plain run found nothing")
            want_console = want[1].replace(plain_m.encode(), motif.encode(), 1)
            check(got[1] == want_console, f"{what}: console output differs from the plain run:\n"
                  + diff("console", want_console, got[1]))

        for name, data, which, reason, early in faults:
            write(os.path.join(tmp, name), data)
            motif, seq = (name, "g.fa") if which == "motif" else ("m.fa", name)
            out = os.path.join(tmp, "fault.out")
            if os.path.exists(out):
                os.remove(out)
            code, stdout, stderr = run([motif, seq, "fault.out", "1", "rc", "nobed"], tmp)
            want = f"ortanik: cannot read {which} file '{name}': {reason}\n".encode()
            check(code == 2, f"{name}: exit {code}, not 2")
            # The lower-case motif's warning may come first (the warning_* cases check it).
            errors = b"".join(line for line in stderr.splitlines(True)
                              if not line.startswith(b"ortanik: warning: "))
            check(errors == want, f"{name}: stderr {stderr!r}, not {want!r}")
            check(b"Done" not in stdout, f"{name}: the run says Done")
            if early:
                check(not os.path.exists(out), f"{name}: output file created")
                write(out, b"kept\n")
                run([motif, seq, "fault.out", "1", "rc", "nobed"], tmp)
                check(read(out) == b"kept\n", f"{name}: existing output file changed")
    finally:
        shutil.rmtree(tmp)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all bzip2, xz and zstd end-to-end checks passed")


main()
