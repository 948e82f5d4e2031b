#!/usr/bin/env python3
"""Writes the benchmark data set into bench/data/ (or --out DIR). Fixed seed:
the same Python gives the same bytes on every run (random.Random.randbytes is
stable from Python 3.9 on; run.sh records the files' checksums).

genome_100mb.fa   ~100 Mb genome-like FASTA: 8 chromosomes, 60-column lines,
                  upper case A/C/G/T with isochores of differing GC content,
                  mutated copies of a few interspersed repeat families,
                  microsatellites, and N runs (telomeres, a centromere gap per
                  chromosome, scattered assembly gaps)
genome_25mb.fa    the same recipe at 25 Mb and at 50 Mb (own draws), for the
genome_50mb.fa    linear-scaling check
promoters.fa      20,000 x 1 kb windows cut from genome_100mb.fa (windows that
                  hold an N are redrawn), ids hg18_chrN_START_END_+ or _-
                  (START 0-based, END = START + 1000); the sequence of a '-'
                  window is its reverse complement
motifs.fa         the two 9-base motifs of examples/motifs.fa: 5ss CAGGTAAGT,
                  u12 GTATCCTTT
guide_20.fa       guide workloads (CRISPR-like guides and their off-targets):
guides_50.fa      one 20-base guide, 50 and 312 random 23-base guides and
guides_312.fa     1,000 random 20-base guides, each set drawn from its own
guides_1000.fa    seed (--guides-only writes just these)
genome_100mb_softmasked.fa
                  genome_100mb.fa soft-masked: the repeat copies and
                  microsatellites in lower case, and further intervals drawn
                  from their own seed until about half of the bases are lower
                  case, as in a mammalian assembly; N stays upper case (for
                  ortanik -i against the case-sensitive search)
"""
import argparse
import os
import random
import sys

SEED = 20260105
VERSION = "2"  # bump when the recipe changes; run.sh regenerates on a mismatch

CHROM_SHARES = [0.19, 0.17, 0.15, 0.13, 0.11, 0.10, 0.085, 0.065]
MOTIFS = [("5ss", "CAGGTAAGT"), ("u12", "GTATCCTTT")]
PROMOTERS = 20000
PROMOTER_LEN = 1000
GUIDE_SEED = 20261224
GUIDE_SETS = [("guide_20.fa", 1, 20), ("guides_50.fa", 50, 23), ("guides_312.fa", 312, 23),
              ("guides_1000.fa", 1000, 20)]
COMPLEMENT = bytes.maketrans(b"ACGTN", b"TGCAN")
SOFT_MASK = bytes.maketrans(b"ACGT", b"acgt")
MASKED_SHARE = 0.5


def base_table(gc):
    """A translate table that maps uniform random bytes to A/C/G/T with the
    given GC share (AT and GC each split evenly)."""
    at_half = round(256 * (1 - gc) / 2)
    gc_half = 128 - at_half
    row = b"A" * at_half + b"C" * gc_half + b"G" * gc_half + b"T" * at_half
    assert len(row) == 256
    return row


TABLES = {gc: base_table(gc) for gc in (0.36, 0.40, 0.44, 0.49, 0.50, 0.54)}
ISOCHORES = (0.36, 0.40, 0.44, 0.49, 0.54)


def random_bases(rng, n, gc):
    return rng.randbytes(n).translate(TABLES[gc])


def mutate(rng, seq, rate):
    """A copy of `seq` with about `rate` of its bases substituted."""
    out = bytearray(seq)
    for _ in range(int(len(out) * rate)):
        i = rng.randrange(len(out))
        out[i] = b"ACGT"[(b"ACGT".index(out[i]) + rng.randrange(1, 4)) % 4]
    return bytes(out)


def chromosome(rng, length, families, repeats=None):
    """One chromosome of exactly `length` bytes. The (start, end) of every
    repeat copy and microsatellite is appended to `repeats` when given; that
    takes nothing from `rng`, so the bytes are the same either way."""
    parts = []
    size = 0
    telomere = min(10000, length // 50)
    parts.append(b"N" * telomere)
    size += telomere
    centromere_at = int(length * rng.uniform(0.3, 0.6))
    centromere_done = False
    body_end = length - telomere
    while size < body_end:
        if not centromere_done and size >= centromere_at:
            gap = min(int(length * 0.01), body_end - size)
            parts.append(b"N" * gap)
            size += gap
            centromere_done = True
            continue
        roll = rng.random()
        if roll < 0.004:  # scattered assembly gap
            piece = b"N" * rng.choice((100, 500, 1000, 5000, 20000))
        elif roll < 0.10:  # interspersed repeat copy, possibly truncated
            consensus = rng.choice(families)
            cut = rng.randrange(0, len(consensus) // 2) if rng.random() < 0.5 else 0
            piece = mutate(rng, consensus[cut:], rng.uniform(0.05, 0.2))
            if rng.random() < 0.5:
                piece = piece[::-1].translate(COMPLEMENT)
        elif roll < 0.13:  # microsatellite
            unit = rng.choice((b"A", b"CA", b"TG", b"GAA", b"TTTC", b"AATG"))
            piece = mutate(rng, unit * (rng.randrange(20, 120) // len(unit)), 0.03)
        else:  # unique sequence from the current isochore
            piece = random_bases(rng, rng.randrange(2000, 12000), rng.choice(ISOCHORES))
        piece = piece[: body_end - size]
        if repeats is not None and 0.004 <= roll < 0.13:
            repeats.append((size, size + len(piece)))
        parts.append(piece)
        size += len(piece)
    parts.append(b"N" * (length - size))
    seq = b"".join(parts)
    assert len(seq) == length
    return seq


def genome(total, seed, repeats=None):
    """The chromosomes; with `repeats` (a list), one list of repeat intervals
    per chromosome is appended to it."""
    rng = random.Random(seed)
    families = [random_bases(rng, n, 0.5) for n in (300, 310, 1200, 2500, 6000)]
    chroms = []
    for k, share in enumerate(CHROM_SHARES):
        placed = None if repeats is None else []
        chroms.append(("chr%d" % (k + 1), chromosome(rng, int(total * share), families, placed)))
        if repeats is not None:
            repeats.append(placed)
    return chroms


def soft_masked(chroms, repeats, seed):
    """The chromosomes with their repeats in lower case, then intervals of
    300 to 6,000 bases from their own generator until MASKED_SHARE of each
    chromosome's bases are lower case."""
    rng = random.Random(seed)
    out = []
    for (name, seq), placed in zip(chroms, repeats):
        masked = bytearray(seq)
        for start, end in placed:
            masked[start:end] = masked[start:end].translate(SOFT_MASK)
        target = int(len(seq) * MASKED_SHARE)
        lower = sum(masked.count(c) for c in b"acgt")
        while lower < target:
            for _ in range(200):
                start = rng.randrange(len(seq))
                end = min(len(seq), start + rng.randrange(300, 6000))
                masked[start:end] = masked[start:end].translate(SOFT_MASK)
            lower = sum(masked.count(c) for c in b"acgt")
        out.append((name, bytes(masked)))
    return out


def write_fasta(path, records):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        for name, seq in records:
            f.write(b">" + name.encode() + b"\n")
            lines = [seq[i:i + 60] for i in range(0, len(seq), 60)]
            f.write(b"\n".join(lines) + b"\n")
    os.replace(tmp, path)


def promoters(chroms, seed):
    rng = random.Random(seed)
    weights = [len(seq) for _, seq in chroms]
    records = []
    while len(records) < PROMOTERS:
        name, seq = rng.choices(chroms, weights=weights)[0]
        start = rng.randrange(0, len(seq) - PROMOTER_LEN)
        window = seq[start:start + PROMOTER_LEN]
        if b"N" in window:
            continue
        strand = rng.choice("+-")
        if strand == "-":
            window = window[::-1].translate(COMPLEMENT)
        records.append(("hg18_%s_%d_%d_%s" % (name, start, start + PROMOTER_LEN, strand), window))
    return records


def write_guides(out):
    """Random guides, GC 0.5, named g1, g2, ...; each set its own draw."""
    for k, (name, count, length) in enumerate(GUIDE_SETS):
        rng = random.Random(GUIDE_SEED + k)
        with open(os.path.join(out, name), "w", newline="\n") as f:
            for g in range(count):
                f.write(">g%d\n%s\n" % (g + 1, "".join(rng.choice("ACGT") for _ in range(length))))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--out", default=os.path.join(here, "data"))
    ap.add_argument("--guides-only", action="store_true", help="write only the guide files")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    write_guides(args.out)
    if args.guides_only:
        return
    stamp = os.path.join(args.out, "VERSION")
    if os.path.exists(stamp):
        os.remove(stamp)

    with open(os.path.join(args.out, "motifs.fa"), "w", newline="\n") as f:
        for name, seq in MOTIFS:
            f.write(">%s\n%s\n" % (name, seq))
    for mb in (25, 50, 100):
        repeats = [] if mb == 100 else None
        chroms = genome(mb * 1000000, SEED + mb, repeats)
        write_fasta(os.path.join(args.out, "genome_%dmb.fa" % mb), chroms)
        print("genome_%dmb.fa written" % mb, file=sys.stderr)
    write_fasta(os.path.join(args.out, "genome_100mb_softmasked.fa"),
                soft_masked(chroms, repeats, SEED + 1))
    print("genome_100mb_softmasked.fa written", file=sys.stderr)
    write_fasta(os.path.join(args.out, "promoters.fa"), promoters(chroms, SEED))
    print("promoters.fa written", file=sys.stderr)
    with open(stamp, "w") as f:
        f.write(VERSION + "\n")


if __name__ == "__main__":
    main()
