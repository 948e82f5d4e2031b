#!/usr/bin/env python3
"""Warnings on standard input: the kind of the data is told from its first
bytes without consuming them, so a run on '-' warns as the run on the named
file does (with '-' as the name) and gives exactly its status, console output
and output file.

Usage: warnings_stdin_e2e.py ORTANIK
"""
import bz2
import gzip
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

MOTIFS = b">m\nGGTAAGT\n>m\nGGTAAG\n>low\nggtaagt\n"
FASTA = b">hg18_chr1_100_200_+\nCCGGTAAGTCCggtaagt\n>hg18_chr2_0_50_-\nGGTAAGT\n"
FASTQ = b"@hg18_chr1_100_200_+\nCCGGTAAGTCC\n+\nIII>IIIIIII\n@hg18_chr2_0_50_-\nGGTAAGT\n+\n>IIIIII\n"


def run(binary, d, args, stdin=b""):
    out = os.path.join(d, "out.txt")
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([binary] + args, cwd=d, input=stdin, capture_output=True, timeout=60)
    with open(out, "rb") as f:
        return p.returncode, mask(p.stdout), p.stderr, f.read()


def main():
    binary = os.path.abspath(sys.argv[1])
    d = fresh_dir("warnings-stdin")
    files = {
        "m.fa": MOTIFS,
        "m.fa.gz": gzip.compress(MOTIFS, mtime=0),
        "s.fa": FASTA,
        "s.fq": FASTQ,
        "s.fq.gz": gzip.compress(FASTQ, mtime=0),
        "s.bz2.gz": gzip.compress(bz2.compress(FASTA), mtime=0),
    }
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    rows = [  # (file given on standard input, the arguments with '-' for it)
        ("m.fa", ["-", "s.fa", "out.txt", "1", "rc", "nobed"]),
        ("m.fa.gz", ["-", "s.fa", "out.txt", "0", "norc", "nobed"]),
        ("m.fa", ["-i", "-", "s.fa", "out.txt", "0", "norc", "nobed"]),
        ("s.fq", ["m.fa", "-", "out.txt", "0", "norc", "nobed"]),
        ("s.fq.gz", ["m.fa", "-", "out.txt", "0", "rc", "nobed"]),
        ("s.bz2.gz", ["m.fa", "-", "out.txt", "0", "norc", "nobed"]),
    ]
    bad = 0
    for name, args in rows:
        named = [name if a == "-" else a for a in args]
        want = run(binary, d, named)
        got = run(binary, d, args, files[name])
        want_console = want[1].replace(name.encode(), b"-")
        want_stderr = want[2].replace(b"'%s'" % name.encode(), b"'-'")
        what = " ".join(args) + " < " + name
        if not want[2].startswith(b"ortanik: warning: "):
            print("FAIL: %s: the named run gave no warning: %r" % (what, want[2]))
            bad += 1
        for label, w, g in (("status", want[0], got[0]), ("console", want_console, got[1]),
                            ("stderr", want_stderr, got[2]), ("out.txt", want[3], got[3])):
            if w != g:
                bad += 1
                print("FAIL: %s: %s differs from the named run" % (what, label))
                if isinstance(w, bytes):
                    print(diff(label, w, g))
    if bad:
        print("kept: " + d)
        return 1
    shutil.rmtree(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
