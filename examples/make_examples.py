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


# The README's IUPAC and CRISPR examples:
# tata.fa       the TATA box as IUPAC codes
# guides.fa     two 20-base guides
# targets.bed   two regions of that genome
# genome.fa.gz  a small genome of plain ids (chr1, chr2, chrX), gzip, with
#               each guide planted before an NGG, as written, with mismatches
#               and with a bulge
import gzip  # noqa: E402

with open(os.path.join(here, "tata.fa"), "w", newline="\n") as f:
    f.write(">tata\nTATAWAWR\n")
guides = {"g1": "GACGCTTAGCATCGGATCAA", "g2": "TTGCAGGTACCGATTGACCA"}
with open(os.path.join(here, "guides.fa"), "w", newline="\n") as f:
    for name, seq in guides.items():
        f.write(">%s\n%s\n" % (name, seq))
grng = random.Random(20270104)
parts = []
for chrom in ("chr1", "chr2", "chrX"):
    seq = [grng.choice("ACGT") for _ in range(20000)]
    for name, guide in guides.items():
        for site in (guide + "TGG", mutate(guide) + "AGG", mutate(mutate(guide)) + "CGG",
                     guide[:8] + guide[9:] + "GGG", revcomp(mutate(guide) + "TGG")):
            at = grng.randrange(0, len(seq) - 40)
            seq[at:at + len(site)] = site
    text = "".join(seq)
    parts.append(">%s\n%s" % (chrom, "".join(text[i:i + 60] + "\n"
                                             for i in range(0, len(text), 60))))
with open(os.path.join(here, "genome.fa.gz"), "wb") as f:
    f.write(gzip.compress("".join(parts).encode(), mtime=0))
with open(os.path.join(here, "targets.bed"), "w", newline="\n") as f:
    f.write("chr1\t8000\t8200\nchrX\t0\t20000\n")
