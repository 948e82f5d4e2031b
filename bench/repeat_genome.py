#!/usr/bin/env python3
"""Writes a ~100 Mb genome with repeats of the human kind, and 1,000 designed
guides on it, into bench/data/ (or --out DIR). Fixed seed: the same Python
gives the same bytes on every run.

genome_repeats_100mb.fa  8 chromosomes, 60-column lines, upper case, made of
                         (shares of the A/C/G/T bases, as in hg38):
    Alu-like   ~10%  ~300-base copies (two arms and a poly-A tail) of three
                     subfamilies: young 4-8%, middle 8-14%, old 14-20%
                     divergence from their consensus
    L1-like    ~17%  copies of a 6 kb element, most 5'-truncated (mean about
                     1 kb); young 1-5%, middle 6-15%, old 15-25% divergence
    LTR-like   ~8%   five families of 350-1,000 bases, 10-25% divergence
    DNA-like   ~3%   four families of 200-2,000 bases, 15-30% divergence
    simple     ~3%   microsatellites (units of 1-6 bases) and low-complexity
                     runs (A-rich, GA-rich, purine and pyrimidine runs)
    segdup     ~5%   segmental duplications: 10-100 kb copies of the genome's
                     own sequence at 1-5% divergence, within and between
                     chromosomes (written over what was there)
    unique     rest  isochores of 36-54% GC (GC-rich Alus and simple runs
                     lift the genome to about 104 NGG sites a kb on both
                     strands; hg38 has about 102)
  Divergence is substitutions and one in ten 1-3 base insertions or deletions.
  N runs: telomeres, a centromere gap per chromosome, scattered assembly gaps.
genome_repeats_100mb.bed the repeat copies, simple runs and segmental
                         duplications: chrom, start, end, class (0-based)
guides_repeats_1000.fa   1,000 designed 20-base guides, g1 ... g1000, each
                         followed by NGG on its strand, GC 30-80%, no TTTT, no
                         N; 900 from unique sequence and 100 (a tenth) from
                         the interspersed repeats (Alu, L1, LTR and DNA copies,
                         drawn by their share of bases), in shuffled order
guides_repeats_1000.tsv  where each guide was drawn: id, chrom, start, strand,
                         class

The guides are 20 bases without the PAM: search them with --pam NGG.
"""
import argparse
import bisect
import os
import random
import re
import sys

from generate import COMPLEMENT, CHROM_SHARES, write_fasta

SEED = 20270104
VERSION = "1"  # bump when the recipe changes; run.sh regenerates on a mismatch
TOTAL = 100_000_000
NAME = "genome_repeats_100mb"
GUIDES = 1000
REPEAT_GUIDES = 100
GUIDE_LEN = 20
ISOCHORES = (0.36, 0.40, 0.44, 0.49, 0.54)
# class: (share of bases, mean piece length) -> pieces are drawn by count
SHARES = {"Alu": (0.10, 300), "L1": (0.17, 1000), "LTR": (0.08, 600), "DNA": (0.03, 700),
          "simple": (0.03, 110), "unique": (0.59, 2600)}
SEGDUP_SHARE = 0.05
INTERSPERSED = ("Alu", "L1", "LTR", "DNA")


def bases(rng, n, gc):
    """n random bases at the given GC share, without GG enrichment."""
    at, cg = (1 - gc) / 2, gc / 2
    return "".join(rng.choices("ACGT", weights=(at, cg, cg, at), k=n)).encode()


def diverge(rng, seq, rate):
    """A copy of `seq` with about `rate` of its bases changed: nine in ten
    events substitute a base, one in ten inserts or deletes 1-3 bases."""
    out = bytearray(seq)
    n = len(out)
    if n == 0:
        return bytes(out)
    events = int(n * rate + rng.random())
    indels = []
    for _ in range(events):
        i = rng.randrange(n)
        if rng.random() < 0.9:
            out[i] = b"ACGT"[(b"ACGT".index(out[i]) + rng.randrange(1, 4)) % 4]
        else:
            indels.append(i)
    for i in sorted(indels, reverse=True):
        k = rng.randrange(1, 4)
        if rng.random() < 0.5:
            del out[i:i + k]
        else:
            out[i:i] = bytes(rng.choice(b"ACGT") for _ in range(k))
    return bytes(out)


def families(rng):
    """Each class's subfamilies: (consensus, (low, high) divergence, weight)."""
    left = bases(rng, 120, 0.56)
    right = diverge(rng, left, 0.2)
    right = right[:60] + bases(rng, 31, 0.56) + right[60:]
    alu = left + b"AAAAATACAAAAA" + right
    alus = [(diverge(rng, alu, 0.03), div, w)
            for div, w in (((0.04, 0.08), 0.15), ((0.08, 0.14), 0.60), ((0.14, 0.20), 0.25))]
    l1 = bases(rng, 6000, 0.42)
    l1s = [(diverge(rng, l1, 0.04), div, w)
           for div, w in (((0.01, 0.05), 0.10), ((0.06, 0.15), 0.40), ((0.15, 0.25), 0.50))]
    ltrs = [(bases(rng, rng.randrange(350, 1000), 0.45), (0.10, 0.25), 1) for _ in range(5)]
    dnas = [(bases(rng, rng.randrange(200, 2000), 0.40), (0.15, 0.30), 1) for _ in range(4)]
    return {"Alu": alus, "L1": l1s, "LTR": ltrs, "DNA": dnas}


def repeat_copy(rng, cls, fams):
    subs = fams[cls]
    consensus, (lo, hi), _ = rng.choices(subs, weights=[s[2] for s in subs])[0]
    if cls == "Alu":
        piece = consensus + b"A" * rng.randrange(10, 40)
        if rng.random() < 0.15:  # a truncated copy
            piece = piece[rng.randrange(len(piece) // 2):]
    elif cls == "L1":
        keep = min(len(consensus), 100 + int(rng.expovariate(1 / 900)))
        piece = consensus[len(consensus) - keep:] + b"A" * rng.randrange(5, 30)
    else:
        piece = consensus
        if rng.random() < 0.3:
            piece = piece[rng.randrange(len(piece) // 2):]
    piece = diverge(rng, piece, rng.uniform(lo, hi))
    if rng.random() < 0.5:
        piece = piece[::-1].translate(COMPLEMENT)
    return piece


def simple_run(rng):
    if rng.random() < 0.6:  # a microsatellite
        k = rng.choice((1, 2, 2, 3, 4, 4, 5, 6))
        unit = bases(rng, k, 0.4)
        piece = unit * (rng.randrange(20, 150) // k + 1)
        return diverge(rng, piece, rng.uniform(0.02, 0.10))
    n = rng.randrange(50, 300)
    kind = rng.choice(("A", "GA", "AG", "CT"))
    if kind == "A":
        return "".join(rng.choices("ACGT", weights=(0.7, 0.05, 0.1, 0.15), k=n)).encode()
    if kind in ("GA", "AG"):
        return "".join(rng.choices("ACGT", weights=(0.45, 0.05, 0.45, 0.05), k=n)).encode()
    return "".join(rng.choices("ACGT", weights=(0.05, 0.45, 0.05, 0.45), k=n)).encode()


def chromosome(rng, length, fams, placed):
    """One chromosome of exactly `length` bytes; (start, end, class) of every
    piece but the unique ones and the N runs is appended to `placed`."""
    classes = list(SHARES)
    counts = [SHARES[c][0] / SHARES[c][1] for c in classes]
    parts = []
    size = 0
    telomere = min(10000, length // 50)
    parts.append(b"N" * telomere)
    size = telomere
    centromere_at = int(length * rng.uniform(0.3, 0.6))
    centromere_done = False
    body_end = length - telomere
    while size < body_end:
        if not centromere_done and size >= centromere_at:
            piece = b"N" * min(int(length * 0.01), body_end - size)
            centromere_done = True
            cls = "N"
        elif rng.random() < 0.0004:
            piece = b"N" * rng.choice((100, 500, 1000, 5000, 20000, 50000))
            cls = "N"
        else:
            cls = rng.choices(classes, weights=counts)[0]
            if cls == "unique":
                piece = bases(rng, rng.randrange(200, 5000), rng.choice(ISOCHORES))
            elif cls == "simple":
                piece = simple_run(rng)
            else:
                piece = repeat_copy(rng, cls, fams)
        piece = piece[: body_end - size]
        if cls not in ("N", "unique") and piece:
            placed.append((size, size + len(piece), cls))
        parts.append(piece)
        size += len(piece)
    parts.append(b"N" * (length - size))
    seq = bytearray(b"".join(parts))
    assert len(seq) == length
    return seq


def segmental_duplications(rng, chroms, placed):
    """Copies 10-100 kb stretches without N over other stretches without N
    until SEGDUP_SHARE of the genome's bases are such copies."""
    total = sum(len(s) for _, s in chroms)
    done = 0
    weights = [len(s) for _, s in chroms]
    while done < total * SEGDUP_SHARE:
        n = rng.randrange(10000, 100001)
        src_k = rng.choices(range(len(chroms)), weights=weights)[0]
        dst_k = src_k if rng.random() < 0.6 else rng.choices(range(len(chroms)), weights=weights)[0]
        src, dst = chroms[src_k][1], chroms[dst_k][1]
        a = rng.randrange(len(src) - n)
        b = rng.randrange(len(dst) - n)
        if b"N" in src[a:a + n] or b"N" in dst[b:b + n]:
            continue
        copy = diverge(rng, bytes(src[a:a + n]), rng.uniform(0.01, 0.05))[:n]
        if rng.random() < 0.5:
            copy = copy[::-1].translate(COMPLEMENT)
        dst[b:b + len(copy)] = copy
        placed[dst_k].append((b, b + len(copy), "segdup"))
        done += len(copy)


def class_at(intervals, starts, dups, pos, end):
    """The class of the piece holding [pos, end): "unique" where no repeat or
    simple piece overlaps it; None where it straddles a piece's edge or
    overlaps a segmental duplication (whose bases came from elsewhere)."""
    if any(s < end and pos < e for s, e in dups):
        return None
    i = bisect.bisect_right(starts, pos) - 1
    for j in (i, i + 1):
        if 0 <= j < len(intervals):
            s, e, c = intervals[j]
            if s <= pos and end <= e:
                return c
            if s < end and pos < e:
                return None
    return "unique"


def good_guide(g):
    gc = (g.count(b"G") + g.count(b"C")) / len(g)
    return 0.3 <= gc <= 0.8 and b"TTTT" not in g and all(c in b"ACGT" for c in g)


def design_guides(rng, chroms, placed):
    """(guide, chrom, start, strand, class) for REPEAT_GUIDES guides from
    interspersed repeat copies and GUIDES - REPEAT_GUIDES from unique
    sequence; start is the 0-based start of guide + PAM on the + strand."""
    tables = []
    for (name, seq), ivs in zip(chroms, placed):
        dups = [(s, e) for s, e, c in ivs if c == "segdup"]
        ivs = sorted(iv for iv in ivs if iv[2] != "segdup")
        tables.append((name, seq, ivs, [iv[0] for iv in ivs], dups))
    rep = [(k, s, e, c) for k, (_, _, ivs, _, _) in enumerate(tables) for s, e, c in ivs
           if c in INTERSPERSED and e - s >= 60]
    rep_weights = [e - s for _, s, e, _ in rep]
    weights = [len(s) for _, s in chroms]
    out, seen = [], set()
    span = GUIDE_LEN + 3
    while len(out) < GUIDES:
        want_repeat = len([g for g in out if g[4] != "unique"]) < REPEAT_GUIDES
        if want_repeat:
            k, s, e, _ = rng.choices(rep, weights=rep_weights)[0]
            pos = rng.randrange(s, e - span)
        else:
            k = rng.choices(range(len(chroms)), weights=weights)[0]
            pos = rng.randrange(len(tables[k][1]) - span)
        name, seq, ivs, starts, dups = tables[k]
        window = bytes(seq[pos:pos + span])
        if window[-2:] == b"GG":
            guide, strand = window[:GUIDE_LEN], "+"
        elif window[:2] == b"CC":
            guide, strand = window[::-1].translate(COMPLEMENT)[:GUIDE_LEN], "-"
        else:
            continue
        cls = class_at(ivs, starts, dups, pos, pos + span)
        if cls is None or (want_repeat != (cls in INTERSPERSED)) or \
                (not want_repeat and cls != "unique"):
            continue
        if not good_guide(guide) or guide in seen:
            continue
        seen.add(guide)
        out.append((guide, name, pos, strand, cls))
    rng.shuffle(out)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--out", default=os.path.join(here, "data"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    stamp = os.path.join(args.out, "REPEATS_VERSION")
    if os.path.exists(stamp):
        os.remove(stamp)
    rng = random.Random(SEED)
    fams = families(rng)
    chroms, placed = [], []
    for k, share in enumerate(CHROM_SHARES):
        ivs = []
        chroms.append(("chr%d" % (k + 1), chromosome(rng, int(TOTAL * share), fams, ivs)))
        placed.append(ivs)
        print("%s built" % chroms[-1][0], file=sys.stderr)
    segmental_duplications(rng, chroms, placed)
    write_fasta(os.path.join(args.out, NAME + ".fa"), [(n, bytes(s)) for n, s in chroms])
    with open(os.path.join(args.out, NAME + ".bed"), "w") as f:
        for (name, _), ivs in zip(chroms, placed):
            for s, e, c in sorted(ivs):
                f.write("%s\t%d\t%d\t%s\n" % (name, s, e, c))
    guides = design_guides(random.Random(SEED + 1), chroms, placed)
    with open(os.path.join(args.out, "guides_repeats_1000.fa"), "w") as f, \
            open(os.path.join(args.out, "guides_repeats_1000.tsv"), "w") as g:
        for i, (guide, name, pos, strand, cls) in enumerate(guides, 1):
            f.write(">g%d\n%s\n" % (i, guide.decode()))
            g.write("g%d\t%s\t%d\t%s\t%s\n" % (i, name, pos, strand, cls))
    acgt = sum(len(s) - s.count(b"N") for _, s in chroms)
    ngg = sum(len(re.findall(b"(?=GG)", s)) + len(re.findall(b"(?=CC)", s)) for _, s in chroms)
    print("%s.fa written: %d A/C/G/T bases, about %.0f NGG sites a kb" % (NAME, acgt, 1000 * ngg / acgt),
          file=sys.stderr)
    with open(stamp, "w") as f:
        f.write(VERSION + "\n")


if __name__ == "__main__":
    main()
