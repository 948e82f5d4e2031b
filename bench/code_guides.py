#!/usr/bin/env python3
"""Writes random guides for the degenerate-motif rows: COUNT guides of LENGTH
bases (GC 0.5), named g1, g2, ..., drawn from a fixed seed, so that the same
Python writes the same file on every run.

Usage: bench/code_guides.py COUNT LENGTH OUT.fa
"""
import random
import sys

SEED = 20261225


def main():
    count, length, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(SEED)
    with open(out, "w") as f:
        for i in range(1, count + 1):
            f.write(">g%d\n%s\n" % (i, "".join(rng.choice("ACGT") for _ in range(length))))


if __name__ == "__main__":
    main()
