#!/usr/bin/env python3
"""Motif names with commas, such as BRCA1,sg1: unless one name is another's
followed by a comma, their ids cannot coincide, so they are searched without
the variant table, exactly as the same names without commas are. At budget 5
two 20-base guides would make a table of 16.8 million entries, past the
built table's guard: the run goes through only without it.

Usage: comma_names_e2e.py ORTANIK
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir  # noqa: E402


def main():
    binary = os.path.abspath(sys.argv[1])
    d = fresh_dir("comma-names")
    rnd = random.Random(20261225)
    guides = ["".join(rnd.choice("ACGT") for _ in range(20)) for _ in range(2)]
    seq = "".join(rnd.choice("ACGT") for _ in range(20000))
    # Plant each guide, once with four substitutions, and its reverse complement.
    comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
    for i, g in enumerate(guides):
        mutated = "".join(comp[c] if k in (2, 7, 11, 18) else c for k, c in enumerate(g))
        rc = "".join(comp[c] for c in reversed(g))
        at = 1000 + 5000 * i
        seq = seq[:at] + g + seq[at + 20:at + 200] + mutated + seq[at + 220:at + 400] + rc + seq[at + 420:]
    with open(os.path.join(d, "s.fa"), "w") as f:
        f.write(">chr1\n" + "\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + "\n")
    outputs = {}
    for sep in (",", "_"):
        names = ["BRCA1%ssg%d" % (sep, i + 1) for i in range(2)]
        with open(os.path.join(d, "m%s.fa" % sep), "w") as f:
            f.write("".join(">%s\n%s\n" % (n, g) for n, g in zip(names, guides)))
        for threads in ("1", "3"):
            p = subprocess.run([binary, "-q", "-t", threads, "m%s.fa" % sep, "s.fa", "-", "5", "rc",
                                "nobed"], cwd=d, capture_output=True, timeout=120)
            if p.returncode != 0:
                print("ortanik -t %s with names %s failed: %s" % (threads, names, p.stderr.decode()))
                print("kept: " + d)
                return 1
            outputs[(sep, threads)] = p.stdout
    want = outputs[("_", "1")].replace(b"BRCA1_sg", b"BRCA1,sg")
    if want.count(b"\n") < 6:
        print("too few sites: the planted guides were not found\n" + want.decode())
        return 1
    for key, got in outputs.items():
        if got.replace(b"BRCA1_sg", b"BRCA1,sg") != want:
            print("names with '%s' at -t %s differ from names without commas:" % key)
            print(diff("records", want, got))
            print("kept: " + d)
            return 1
    shutil.rmtree(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
