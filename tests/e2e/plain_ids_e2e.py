#!/usr/bin/env python3
"""BED records of a genome whose ids are plain names (">chr1"), read back by
bedtools.

A generated genome of a few chromosomes (wrapped lines, ids with descriptions,
an id that looks like a window id, an empty record) with motif copies planted
on both strands is searched with --plain-ids and bed, into a file, to standard
output and with -t 4. Every way gives the same BED records, one per tabular
record of the same run without bed, and for each record `bedtools getfasta -s`
must return the site's forward variant text: the variant sequence of its
variant id, on the - strand for a reverse-complement site.

Usage: plain_ids_e2e.py ORTANIK   (exit 77 when bedtools is absent)
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir  # noqa: E402

MOTIFS = {"5ss": "CAGGTAAGT", "u12": "GTATCCTTT", "short": "ACGTT"}
COMP = str.maketrans("ACGT", "TGCA")
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
        print("FAIL: " + text)


def genome(rng):
    """(FASTA bytes, ids): chromosomes with motif copies, some with one
    substitution, planted forward and reverse-complemented."""
    ids = ["chr1", "chr2 assembled chromosome 2", "NC_000003.12 Homo sapiens chromosome 3",
           "scaffold_7", "hg18_chr6_500_900_-", "chrEmpty"]
    out = []
    for n, seq_id in enumerate(ids):
        length = 0 if seq_id == "chrEmpty" else 3000 + 1000 * n
        seq = [rng.choice("ACGT") for _ in range(length)]
        for _ in range(length // 150):
            site = list(rng.choice(list(MOTIFS.values())))
            if rng.random() < 0.5:
                site[rng.randrange(len(site))] = rng.choice("ACGT")
            text = "".join(site)
            if rng.random() < 0.5:
                text = text.translate(COMP)[::-1]
            at = rng.randrange(0, max(1, length - len(text)))
            seq[at:at + len(text)] = text
        text = "".join(seq)
        width = 60 + 10 * (n % 3)
        lines = [text[i:i + width] for i in range(0, len(text), width)]
        out.append(">" + seq_id + "\n" + "".join(line + "\n" for line in lines))
    return "".join(out).encode(), ids


def run(argv, cwd):
    p = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def main():
    binary = os.path.abspath(sys.argv[1])
    bedtools = shutil.which("bedtools")
    if bedtools is None:
        print("SKIPPED: bedtools is not installed (apt-get install bedtools)")
        return 77
    work = fresh_dir("plain-ids")
    rng = random.Random(21)
    data, ids = genome(rng)
    with open(os.path.join(work, "g.fa"), "wb") as f:
        f.write(data)
    with open(os.path.join(work, "m.fa"), "w") as f:
        f.write("".join(">%s\n%s\n" % kv for kv in MOTIFS.items()))

    status, _, err = run([binary, "-q", "m.fa", "g.fa", "tab.txt", "1", "rc", "nobed"], work)
    check(status == 0, "tabular run: status %d, %r" % (status, err))
    with open(os.path.join(work, "tab.txt"), "rb") as f:
        tabular = f.read().splitlines()
    check(len(tabular) > 100, "the genome holds %d sites, expected more than 100" % len(tabular))

    status, _, err = run([binary, "-q", "--plain-ids", "m.fa", "g.fa", "out.bed", "1", "rc", "bed"],
                         work)
    check(status == 0 and err == b"", "file run: status %d, %r" % (status, err))
    with open(os.path.join(work, "out.bed"), "rb") as f:
        bed = f.read()
    for label, argv in (("standard output", ["-q", "--plain-ids", "m.fa", "g.fa", "-", "1", "rc", "bed"]),
                        ("-t 4", ["-q", "-t", "4", "--plain-ids", "m.fa", "g.fa", "-", "1", "rc", "bed"])):
        status, out, err = run([binary] + argv, work)
        check(status == 0 and err == b"", "%s: status %d, %r" % (label, status, err))
        check(out == bed, "%s gives the file's BED records:\n%s" % (label, diff("BED", bed, out)))

    records = bed.splitlines()
    check(len(records) == len(tabular), "%d BED records for %d tabular ones" % (len(records), len(tabular)))
    for tab, rec in zip(tabular, records):
        seq_id, offset, vid, text = tab.split(b"\t")
        cols = rec.split(b"\t")
        # Under --plain-ids the id of the records is the id's first word.
        word = seq_id.split(b" ")[0]
        want = [word, offset, b"%d" % (int(offset) + len(text)), text,
                cols[4], b"-" if vid.endswith(b",rc") else b"+",
                b"antisense" if vid.endswith(b",rc") else b"sense", vid, word, offset]
        check(cols == want, "BED record %r for tabular %r" % (rec, tab))

    # bedtools names each interval by column 4 (-name) and reads the strand of
    # column 6; -tab gives "name<TAB>sequence" per record, in BED order.
    six = b"".join(b"\t".join(r.split(b"\t")[:6]) + b"\n" for r in records)
    with open(os.path.join(work, "six.bed"), "wb") as f:
        f.write(six)
    status, fetched, err = run([bedtools, "getfasta", "-s", "-tab", "-fi", "g.fa", "-bed", "six.bed"],
                               work)
    check(status == 0, "bedtools getfasta: status %d, %r" % (status, err))
    got = [line.split(b"\t")[1] for line in fetched.splitlines()]
    check(len(got) == len(records), "bedtools gave %d sequences for %d records" % (len(got), len(records)))
    strands = set()
    for rec, seq in zip(records, got):
        cols = rec.split(b"\t")
        forward = cols[7].split(b",")[1]
        strands.add(cols[5])
        check(seq.upper() == forward, "bedtools getfasta -s on %r gives %r, not the variant %r"
              % (rec, seq, forward))
    check(strands == {b"+", b"-"}, "sites on both strands, got %r" % strands)
    names = {r.split(b"\t")[0] for r in records}
    check(names <= {i.split(" ")[0].encode() for i in ids}, "chromosome names %r" % names)

    if failures:
        print("%d check(s) failed; files kept in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work)
    print("%d BED records read back by bedtools getfasta -s" % len(records))
    return 0


if __name__ == "__main__":
    sys.exit(main())
