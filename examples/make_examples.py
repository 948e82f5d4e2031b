#!/usr/bin/env python3
"""Writes the bundled example data set (fixed seed, so the files never change).

motifs.fa     two 9-base splice-site motifs
promoters.fa  six promoter-like sequences with genome-coordinate ids, on both
              strands, with a few planted motif copies and near-copies
"""
import os
import random

rng = random.Random(20261222)
here = os.path.dirname(os.path.abspath(__file__))
motifs = {"5ss": "CAGGTAAGT", "u12": "GTATCCTTT"}

with open(os.path.join(here, "motifs.fa"), "w", newline="\n") as f:
    for name, seq in motifs.items():
        f.write(">%s\n%s\n" % (name, seq))


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def mutate(s):
    i = rng.randrange(len(s))
    return s[:i] + rng.choice([c for c in "ACGT" if c != s[i]]) + s[i + 1:]


records = []
chroms = ["chr1", "chr6", "chr12", "chrX", "chr3", "chr17"]
for k, chrom in enumerate(chroms):
    length = rng.randrange(300, 601)
    seq = [rng.choice("ACGT") for _ in range(length)]
    for _ in range(4):
        site = rng.choice(list(motifs.values()))
        site = rng.choice([site, mutate(site), revcomp(site), revcomp(mutate(site))])
        at = rng.randrange(0, length - len(site))
        seq[at:at + len(site)] = site
    start = rng.randrange(1000000, 150000000)
    strand = "+" if k % 2 == 0 else "-"
    records.append(("hg18_%s_%d_%d_%s" % (chrom, start, start + length, strand), "".join(seq)))

with open(os.path.join(here, "promoters.fa"), "w", newline="\n") as f:
    for name, seq in records:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
