#!/usr/bin/env python3
"""ortanik on compressed inputs, against the same run on the plain files.

usage: compressed_e2e.py ORTANIK EXAMPLES_DIR FORMAT...   (FORMAT: gzip bzip2 xz zstd)

Compressed runs must give byte-identical output files and the same console
output (timestamps masked) as the plain runs, whatever the files are called
and however they were split into members, streams or frames. gzip data is made
here (Python's gzip and zlib, bgzip's layout by hand, and bgzip itself when
installed); bzip2, xz and zstd data by the real tools, one stream or several
put one after the other, zstd also behind skippable frames (by hand and by
pzstd). Damaged or truncated files must end the run with
status 2, one line on standard error naming the format, and leave the output
file alone when the fault is found before the scan. Exits 77 (skipped) when a
tool for a named format is missing.
"""
import gzip
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

ORTANIK, EXAMPLES, FORMATS = sys.argv[1], sys.argv[2], sys.argv[3:]
TOOLS = {"bzip2": ("bz2", ["bzip2", "-c"]), "xz": ("xz", ["xz", "-c", "-T1"]),
         "zstd": ("zst", ["zstd", "-c", "-q"])}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def genome():
    """Genome-like FASTA: 60-column lines, N runs, lower case, ids in the BED form."""
    rng = random.Random(5)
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


def pieces(compress, data, cuts):
    """One member or stream per piece between the cut offsets, one after the other."""
    edges = [0] + sorted(cuts) + [len(data)]
    return b"".join(compress(data[a:b]) for a, b in zip(edges, edges[1:]))


def gzip_member(data):
    return gzip.compress(data, mtime=0)


def bgzf(data):
    """bgzip's layout: FEXTRA 'BC' members of at most 65280 bytes, then an empty one."""
    def member(chunk):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(chunk) + c.flush()
        head = b"\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0" + struct.pack("<H", 18 + len(body) + 8 - 1)
        return head + body + struct.pack("<II", zlib.crc32(chunk), len(chunk))
    return b"".join(member(data[k:k + 65280]) for k in range(0, len(data), 65280)) + member(b"")


def tool(name):
    return lambda data: subprocess.run(TOOLS[name][1], input=data, capture_output=True, check=True).stdout


def gzip_inputs(motifs, seqs, record_start):
    """Files, runs (motif file, sequence file, budget/rc/bed, the plain pair they
    stand for) and faults (name, bytes, which file, reason, found before the scan)."""
    whole = gzip_member(seqs)
    files = {
        "m.fa.gz": gzip_member(motifs),
        "m.bgz": bgzf(motifs),
        "m.txt": pieces(gzip_member, motifs, [3, 4, 20]),  # no .gz in the name
        "g.fa.gz": whole,
        "g.fa.bgz": bgzf(seqs),
        # member ends inside a line, after a line feed just before a '>',
        # right after the '>', and at a block edge of the reader
        "g.dat": pieces(gzip_member, seqs, [7, record_start, record_start + 1, 65536, 200_001]),
    }
    runs = [
        ("m.fa", "g.fa.gz", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        ("m.fa.gz", "g.fa.gz", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        ("m.bgz", "g.fa.bgz", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        ("m.txt", "g.dat", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        ("m.fa.gz", "g.dat", ["2", "norc", "nobed"], ("m.fa", "g.fa")),
    ]
    if shutil.which("bgzip"):
        files["g.real.bgz"] = subprocess.run(["bgzip", "-c"], input=seqs, capture_output=True,
                                             check=True).stdout
        runs.append(("m.fa", "g.real.bgz", ["1", "rc", "nobed"], ("m.fa", "g.fa")))
    bad_block = bytearray(gzip_member(seqs[:5000]))
    bad_block[10] = 0x07  # first deflate block of reserved type
    faults = [
        ("cut.gz", whole[:30], "sequence", "truncated gzip data", True),
        ("corrupt.gz", bytes(bad_block) + whole, "sequence", "invalid gzip data", True),
        ("motifs-cut.gz", files["m.fa.gz"][:-5], "motif", "truncated gzip data", True),
        ("late-cut.gz", whole[:-100], "sequence", "truncated gzip data", False),
        ("late-garbage.gz", whole + b"garbage", "sequence", "invalid gzip data", False),
    ]
    return files, runs, faults


def tool_inputs(name, motifs, seqs, record_start):
    """The same for a format whose data its own tool makes."""
    ext, compress = TOOLS[name][0], tool(name)
    whole_m, whole_g = compress(motifs), compress(seqs)
    files = {
        f"m.fa.{ext}": whole_m,
        f"g.fa.{ext}": whole_g,
        f"m.{name}.txt": pieces(compress, motifs, [3, 20]),  # no extension in the name
        # stream ends inside a line, right before and after a '>', at a block
        # edge of the reader
        f"g.{name}.dat": pieces(compress, seqs, [7, record_start, record_start + 1, 65536]),
    }
    runs = [
        ("m.fa", f"g.fa.{ext}", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        (f"m.fa.{ext}", f"g.fa.{ext}", ["1", "rc", "nobed"], ("m.fa", "g.fa")),
        (f"m.{name}.txt", f"g.{name}.dat", ["2", "norc", "nobed"], ("m.fa", "g.fa")),
    ]
    if name == "zstd":
        # Skippable frames (any of the 16 magics), first and between frames, written by
        # hand; and pzstd's own files, which begin with one.
        def skippable(n, payload):
            return struct.pack("<II", 0x184D2A50 + n, len(payload)) + payload
        files["m.skip.zst"] = skippable(0, b"\0\0\0\0") + whole_m
        files["g.skip.zst"] = (skippable(15, b"note") + pieces(compress, seqs, [record_start])
                               + skippable(7, b""))
        runs.append(("m.skip.zst", "g.skip.zst", ["1", "rc", "nobed"], ("m.fa", "g.fa")))
        if shutil.which("pzstd"):
            pzstd = ["pzstd", "-c", "-q", "-p", "2"]
            files["m.pzstd"] = subprocess.run(pzstd, input=motifs, capture_output=True,
                                              check=True).stdout
            files["g.pzstd"] = subprocess.run(pzstd, input=seqs, capture_output=True,
                                              check=True).stdout
            check(files["g.pzstd"][1:4] == b"\x2a\x4d\x18", "pzstd begins with a skippable frame")
            runs.append(("m.pzstd", "g.pzstd", ["1", "rc", "nobed"], ("m.fa", "g.fa")))
    faults = [
        (f"cut.{ext}", whole_g[:30], "sequence", f"truncated {name} data", True),
        (f"motifs-cut.{ext}", whole_m[:-5], "motif", f"truncated {name} data", True),
        (f"late-cut.{ext}", whole_g[:-100], "sequence", f"truncated {name} data", False),
        (f"late-garbage.{ext}", whole_g + b"this is not a stream, just text", "sequence",
         f"invalid {name} data", False),
    ]
    return files, runs, faults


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
    missing = [f for f in FORMATS if f in TOOLS and not shutil.which(f)]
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

        runs, faults = [], []
        for fmt in FORMATS:
            if fmt == "gzip":
                files, more_runs, more_faults = gzip_inputs(motifs, seqs, record_start)
            else:
                files, more_runs, more_faults = tool_inputs(fmt, motifs, seqs, record_start)
            for name, data in files.items():
                write(os.path.join(tmp, name), data)
            runs += more_runs
            faults += more_faults
            # The bundled example, BED step included.
            ext = "gz" if fmt == "gzip" else TOOLS[fmt][0]
            compress = gzip_member if fmt == "gzip" else tool(fmt)
            for name in ("motifs.fa", "promoters.fa"):
                write(os.path.join(examples, f"{name}.{ext}"), compress(read(os.path.join(examples, name))))
            runs.append((f"ex/motifs.fa.{ext}", f"ex/promoters.fa.{ext}", ["1", "rc", "bed"],
                         ("ex/motifs.fa", "ex/promoters.fa")))

        for motif, seq, rest, (plain_m, plain_s) in runs:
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
    print(f"all {' '.join(FORMATS)} end-to-end checks passed")


main()
