#!/usr/bin/env python3
"""Usage errors and warnings, as tables of cases: each row runs the binary in a fresh
directory and compares the status, standard error and the output file.

- too few arguments: one line naming the first one missing, the synopsis, the hint;
- a BGZF file cut at a block boundary (no 28-byte end-of-file block) reads as whole,
  with a warning; a whole BGZF file and plain gzip give none;
- guides that end (or, with --pam5, begin) with what the PAM matches; IUPAC codes or U
  without -d; a seed longer than a motif; a negative budget.

A warning never changes the output or the status: each warned row's output is
compared with the same run's output where no warning applies, or with fixed bytes.

Usage: warnings_e2e.py BINARY
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
SYNOPSIS = b"Usage: ortanik [OPTION]... motif.fa seq.fa outfile nmismatch rc|norc bed|nobed\n"
HINT = b"Try 'ortanik --help'.\n"
W = b"ortanik: warning: "
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def bgzf(data, block=40):
    """BGZF blocks of `block` bytes of `data`, then the end-of-file block."""
    out = b""
    for at in range(0, len(data), block):
        piece = data[at:at + block]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(piece) + c.flush()
        size = 18 + len(body) + 8
        out += (b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00BC\x02\x00"
                + struct.pack("<H", size - 1) + body
                + struct.pack("<II", zlib.crc32(piece) & 0xffffffff, len(piece)))
    return out + EOF_BLOCK


EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")

SEQ = b"".join(b">s%d\nACGTACGTTTACG\n" % i for i in range(12))
MOTIFS = b">m\nACG\n"


def run_rows(top, rows):
    """rows: (name, files {name: bytes}, args, status, stderr bytes, output bytes or None)."""
    for name, files, args, status, err, out in rows:
        d = os.path.join(top, name)
        os.makedirs(d)
        for f, data in files.items():
            with open(os.path.join(d, f), "wb") as fh:
                fh.write(data)
        got = subprocess.run([BINARY] + args, cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        check(got.returncode == status, "%s: status %d, want %d" % (name, got.returncode, status))
        check(got.stderr == err, "%s: stderr\n  %r\nwant\n  %r" % (name, got.stderr, err))
        if out is not None:
            path = os.path.join(d, "out.txt")
            have = open(path, "rb").read() if os.path.exists(path) else None
            check(have == out, "%s: out.txt %r, want %r" % (name, have, out))


def usage_rows():
    names = ["motif.fa", "seq.fa", "outfile", "nmismatch", "rc|norc", "bed|nobed"]
    given = ["m.fa", "s.fa", "out.txt", "0", "rc"]
    rows = []
    for n in range(6):
        err = b"ortanik: missing argument '%s'\n" % names[n].encode() + SYNOPSIS + HINT
        rows.append(("missing-%d" % n, {}, given[:n], 1, err, None))
    rows.append(("missing-after-options", {}, ["-q", "-t", "2", "m.fa"], 1,
                 b"ortanik: missing argument 'seq.fa'\n" + SYNOPSIS + HINT, None))
    return rows


def bgzf_rows(plain_out):
    whole = bgzf(SEQ)
    cut = whole[:-len(EOF_BLOCK)]
    # Cut after a block in the middle: the records before it are read, with the warning.
    blocks, at = [], 0
    while at < len(cut):
        size = struct.unpack("<H", cut[at + 16:at + 18])[0] + 1
        blocks.append(cut[at:at + size])
        at += size
    half = b"".join(blocks[:len(blocks) // 2])
    kept = b"".join(zlib.decompressobj(31).decompress(b) for b in blocks[:len(blocks) // 2])
    warn = lambda role, path: (W + b"%s '%s' is BGZF data without its end-of-file block: it "
                               b"may be truncated (a killed bgzip or samtools writer leaves "
                               b"such a file), and what was cut off was not read\n"
                               % (role, path))
    return [
        ("bgzf-whole", {"m.fa": MOTIFS, "s.fa.gz": whole},
         ["-q", "m.fa", "s.fa.gz", "out.txt", "0", "norc", "nobed"], 0, b"", plain_out),
        ("bgzf-no-eof-block", {"m.fa": MOTIFS, "s.fa.gz": cut},
         ["-q", "m.fa", "s.fa.gz", "out.txt", "0", "norc", "nobed"], 0,
         warn(b"sequence file", b"s.fa.gz"), plain_out),
        ("bgzf-no-eof-block-threads", {"m.fa": MOTIFS, "s.fa.gz": cut},
         ["-q", "-t", "3", "m.fa", "s.fa.gz", "out.txt", "0", "norc", "nobed"], 0,
         warn(b"sequence file", b"s.fa.gz"), plain_out),
        ("bgzf-cut-half-way", {"m.fa": MOTIFS, "s.fa.gz": half, "k.fa": kept},
         ["-q", "m.fa", "s.fa.gz", "out.txt", "0", "norc", "nobed"], 0,
         warn(b"sequence file", b"s.fa.gz"), None),
        ("bgzf-motif-file", {"m.fa.gz": bgzf(MOTIFS)[:-len(EOF_BLOCK)], "s.fa": SEQ},
         ["-q", "m.fa.gz", "s.fa", "out.txt", "0", "norc", "nobed"], 0,
         warn(b"motif file", b"m.fa.gz"), plain_out),
        ("plain-gzip", {"m.fa": MOTIFS, "s.fa.gz": zlib_gzip(SEQ)},
         ["-q", "m.fa", "s.fa.gz", "out.txt", "0", "norc", "nobed"], 0, b"", plain_out),
    ]


def zlib_gzip(data):
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def motif_rows():
    genome = b">g\nTTTTACGTACGTACGTACGTTGGTTTTACGTACGTACGTACGTTAGTTTTCCCACGTACGTACGTACGTTTTT\n"
    guide = b"ACGTACGTACGTACGTACGT"
    pam_end = (W + b"every motif ends with bases that the PAM 'NGG' matches: a guide written "
               b"with its PAM is searched with the PAM twice, and its sites without that "
               b"second PAM are missed; give the guides without their PAM\n")
    pam_begin = pam_end.replace(b"ends", b"begins").replace(b"'NGG'", b"'TTTV'")
    d_hint = b"; -d (--degenerate) reads IUPAC codes (and U as T) as the bases they stand for"
    return [
        ("guides-with-pam", {"m.fa": b">a\n" + guide + b"TGG\n>b\n" + guide + b"AGG\n",
                             "s.fa": genome},
         ["-q", "--pam", "NGG", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0, pam_end, b""),
        ("guides-without-pam", {"m.fa": b">a\n" + guide + b"\n", "s.fa": genome},
         ["-q", "--pam", "NGG", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0, b"", None),
        # One guide without the PAM's bases at its end: no word.
        ("some-guides-with-pam", {"m.fa": b">a\n" + guide + b"TGG\n>b\n" + guide + b"\n",
                                  "s.fa": genome},
         ["-q", "--pam", "NGG", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0, b"", None),
        ("pam5-guides-with-pam", {"m.fa": b">a\nTTTA" + guide + b"\n", "s.fa": genome},
         ["-q", "--pam5", "TTTV", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0, pam_begin,
         None),
        ("iupac-without-d", {"m.fa": b">tata\nTATAWAWR\n", "s.fa": genome},
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0,
         W + b"motif 'tata' has 'W' at position 5, not A, C, G or T (and 2 more such bytes): "
         b"such a byte matches only itself, though within the mismatch budget any base may "
         b"stand in its place" + d_hint + b"\n", b""),
        ("rna-without-d", {"m.fa": b">r\nACGU\n", "s.fa": genome},
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0,
         W + b"motif 'r' has 'U' at position 4, not A, C, G or T: such a byte matches only "
         b"itself, though within the mismatch budget any base may stand in its place"
         + d_hint + b"\n", b""),
        ("lower-iupac-without-d", {"m.fa": b">n\nACnT\n", "s.fa": genome},
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0,
         W + b"motif 'n' has 'n' at position 3, not A, C, G or T: such a byte matches only "
         b"itself, though within the mismatch budget any base may stand in its place; -i "
         b"(--ignore-case) reads lower case as upper case" + d_hint + b"\n", b""),
        ("lower-base-without-i", {"m.fa": b">c\nACgT\n", "s.fa": genome},
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], 0,
         W + b"motif 'c' has 'g' at position 3, not A, C, G or T: such a byte matches only "
         b"itself, though within the mismatch budget any base may stand in its place; -i "
         b"(--ignore-case) reads lower case as upper case\n", b""),
        ("seed-beyond-guides", {"m.fa": b">a\n" + guide + b"\n>b\nACGTACGT\n>c\nACGTACGTAC\n",
                                "s.fa": genome},
         ["-q", "--pam", "NGG", "--seed", "12:1", "m.fa", "s.fa", "out.txt", "1", "rc", "nobed"],
         0, W + b"the seed of --seed 12:1 is longer than motif 'b' (8 bases) and 1 more motif: "
         b"the seed of such a motif is the whole motif\n", None),
        ("seed-within-guides", {"m.fa": b">a\n" + guide + b"\n", "s.fa": genome},
         ["-q", "--pam", "NGG", "--seed", "12:1", "m.fa", "s.fa", "out.txt", "1", "rc", "nobed"],
         0, b"", None),
        ("negative-budget", {"m.fa": b">m\nACGTAC\n", "s.fa": genome},
         ["-q", "m.fa", "s.fa", "out.txt", "-2", "norc", "nobed"], 0,
         W + b"mismatch budget '-2' is negative: it is read as 1\n", None),
    ]


TOP = fresh_dir("warnings")
try:
    ref = os.path.join(TOP, "reference")
    os.makedirs(ref)
    for f, data in (("m.fa", MOTIFS), ("s.fa", SEQ)):
        with open(os.path.join(ref, f), "wb") as fh:
            fh.write(data)
    got = subprocess.run([BINARY, "-q", "m.fa", "s.fa", "out.txt", "0", "norc", "nobed"],
                         cwd=ref, stderr=subprocess.PIPE, timeout=60)
    check(got.returncode == 0 and got.stderr == b"", "reference run")
    plain_out = open(os.path.join(ref, "out.txt"), "rb").read()
    run_rows(TOP, usage_rows())
    run_rows(TOP, bgzf_rows(plain_out))
    run_rows(TOP, motif_rows())
    # The half-cut file gives the records of what was kept, as the kept text does.
    d = os.path.join(TOP, "bgzf-cut-half-way")
    subprocess.run([BINARY, "-q", "m.fa", "k.fa", "k.txt", "0", "norc", "nobed"], cwd=d,
                   timeout=60)
    out, kept = (open(os.path.join(d, n), "rb").read() for n in ("out.txt", "k.txt"))
    check(out == kept and 0 < len(out) < len(plain_out),
          "bgzf-cut-half-way: the records of the blocks kept, got %d of %d bytes"
          % (len(out), len(plain_out)))
    # Without -d, under -d: the same negative-budget records as budget 1.
    d = os.path.join(TOP, "negative-budget")
    subprocess.run([BINARY, "-q", "m.fa", "s.fa", "one.txt", "1", "norc", "nobed"], cwd=d,
                   timeout=60)
    check(open(os.path.join(d, "out.txt"), "rb").read() ==
          open(os.path.join(d, "one.txt"), "rb").read(), "negative budget: the budget-1 records")
finally:
    if failures:
        print("directory kept: " + TOP)
    else:
        shutil.rmtree(TOP, ignore_errors=True)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
