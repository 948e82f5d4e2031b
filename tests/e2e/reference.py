#!/usr/bin/env python3
"""A slow, independent model of a successful ortanik run, for the end-to-end cases.

It is written from the tool's documented rules, not from its code, and serves two
purposes: writing the expected files of the larger cases (--write CASE), and checking
that the expected files of every case it can model still agree with it (--check).
It models runs whose inputs are plain files in the case folder: the FASTA reading,
the closed form of the mismatch neighbourhood, the scan, the console text (with the
timestamps as TIME) and the BED step, malformed ids included. Cases it cannot model
(usage, refused or failing runs, set-up steps) are reported as not covered.

Usage: reference.py --check CASE...   |   reference.py --write CASE
"""
import itertools
import os
import re
import shlex
import sys

ALPHABET = b"ACGT"
LIMIT = 10_000_000

def fasta_records(data):
    """(id, sequence) per header line; a zero-byte file holds none."""
    if not data:
        return []
    lines = data.split(b"\n")
    if data.endswith(b"\n"):
        lines.pop()  # the final line feed ends the last line, it starts none
    # A carriage return that ends a line is part of the line end.
    lines = [line[:-1] if line.endswith(b"\r") else line for line in lines]
    records = []
    for i, line in enumerate(lines):
        if i == 0 or line.startswith(b">"):
            records.append([line[1:], b""])
        else:
            records[-1][1] += line
    return [tuple(r) for r in records]


def neighbourhood(motif, budget):
    """Final label table of one motif: variant -> label, within min(budget, len)."""
    if budget < 0:
        budget = 1  # a negative budget gives the keys and labels of budget 1
    budget = min(budget, len(motif))
    table = {}
    for d in range(budget + 1):
        for positions in itertools.combinations(range(len(motif)), d):
            choices = [[c for c in ALPHABET if c != motif[p]] for p in positions]
            for picked in itertools.product(*choices):
                v = bytearray(motif)
                label = b""
                for p, c in zip(positions, picked):
                    v[p] = c
                    label += b"," + bytes([motif[p]]) + str(p + 1).encode() + bytes([c])
                table[bytes(v)] = label
    return table


def count(motif, budget):
    from math import comb
    if budget < 0:
        budget = 1
    budget = min(budget, len(motif))
    total = 0
    for d in range(budget + 1):
        # positions holding a byte outside the alphabet have four replacements
        for positions in itertools.combinations(range(len(motif)), d):
            n = 1
            for p in positions:
                n *= 3 if motif[p] in ALPHABET else 4
            total += n
            if total > LIMIT:
                return total
    return total


def revcomp(s):
    comp = dict(zip(b"ACGTRYKMBVDHacgtrykmbvdh", b"TGCAYRMKVBHDtgcayrmkvbhd"))
    return bytes(comp.get(c, c) for c in reversed(s))


def variant_table(motifs, budget, rc):
    forward = {}
    for name in sorted(motifs):
        for v, label in neighbourhood(motifs[name], budget).items():
            forward[name + b"," + v + label] = v
    table = dict(forward)
    if rc:
        for vid, v in forward.items():
            table[vid + b",rc"] = revcomp(v)
    return sorted(table.items())


def findall(seq, pat):
    out, at = [], seq.find(pat)
    while at != -1:
        out.append(at)
        at = seq.find(pat, at + 1)
    return out


def atoi(text):
    m = re.match(rb"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    return int(m.group(1)) if m else 0


def explode(text, delim):
    return [f for f in text.split(delim) if f]


def first_word(seq_id):
    return re.split(rb"[ \t]", seq_id)[0]


def window(seq_id):
    """(chromosome, start, end, strand) of a window id read from the right, or None."""
    parts = explode(seq_id, b"_")
    if len(parts) < 5 or parts[-1] not in (b"+", b"-"):
        return None
    if not all(re.fullmatch(rb"[0-9]{1,18}", p) for p in parts[-3:-1]):
        return None
    start, end = int(parts[-3]), int(parts[-2])
    if start > end:
        return None
    return b"_".join(parts[1:-3]), start, end, parts[-1]


def bed_line(line, plain_ids=False):
    fields = explode(line, b"\t") + [b""] * 4
    if line.startswith(b"\t"):
        fields.insert(0, b"")
    seq_id, offset_text, vid, text = fields[:4]
    offset, n = atoi(offset_text), len(text)
    antisense = vid.endswith(b",rc")
    if plain_ids:
        chrom = first_word(seq_id)
        if not chrom:
            return None
        start, strand = offset, b"-" if antisense else b"+"
    else:
        placed = window(seq_id)
        if placed is None:
            return None
        chrom, first, last, strand = placed
        if strand == b"+":
            start = first + offset
        else:
            start = last - offset - n
        if antisense:
            strand = b"+" if strand == b"-" else b"-"
        if start < 0:
            return None
    cols = [chrom, b"%d" % start, b"%d" % (start + n), text,
            b"%d" % (len(explode(vid, b",")) - 1), strand,
            b"antisense" if antisense else b"sense", vid, seq_id, offset_text]
    return b"\t".join(cols) + b"\n"


def model(case):
    """(status, stdout, {file: bytes}) of the run, or None when not covered."""
    if os.path.exists(os.path.join(case, "setup")):
        return None
    with open(os.path.join(case, "args"), "rb") as f:
        args = [a.encode() for a in shlex.split(f.read().decode())]
    # Of the options only --plain-ids, first, is modelled.
    plain_ids = args[:1] == [b"--plain-ids"]
    if plain_ids:
        args = args[1:]
    if len(args) < 6:
        return None
    if len(args) > 6 and not args[0].startswith(b"-"):  # a usage error, before any file is opened
        return 1, b"", {}
    motif_path, seq_path, out_path, budget = args[0], args[1], args[2], atoi(args[3])
    rc, bed = args[4] == b"rc", args[5] == b"bed"
    inputs = {n.encode() for n in os.listdir(case)
              if n != "args" and not n.startswith("expected.")}
    if motif_path not in inputs or seq_path not in inputs or b"/" in out_path or out_path == b"-":
        return None
    if out_path in (motif_path, seq_path) or (bed and out_path + b".bed" in (motif_path, seq_path)):
        return None
    read = lambda p: open(os.path.join(case, p.decode()), "rb").read()
    # Compressed inputs, and the limits on what a reader holds, are not modelled.
    if any(read(p)[:2] == b"\x1f\x8b" for p in (motif_path, seq_path)):
        return None
    motifs = dict(fasta_records(read(motif_path)))
    budget = max(-2**31, min(budget, 2**31 - 1))
    if sum(count(m, budget) for m in motifs.values()) * (2 if rc else 1) > LIMIT:
        return None
    variants = variant_table(motifs, budget, rc)

    stdout = b"[TIME] %d motifs loaded from %s\n" % (len(motifs), motif_path)
    stdout += b"[TIME] %d motifs after expanding (mismatch/reverse-complement)\n" % len(variants)
    records = fasta_records(read(seq_path))
    # With bed the first id must place sites before any output is touched.
    if bed and records:
        first = records[0][0]
        if not (first_word(first) if plain_ids else window(first)):
            return 2, stdout, {}
    out, sites, seqs = b"", 0, 0
    for seq_id, seq in records:
        if plain_ids:
            seq_id = first_word(seq_id)
        seqs += 1
        for vid, v in variants:
            for at in findall(seq, v):
                out += b"%s\t%d\t%s\t%s\n" % (seq_id, at, vid, v)
                sites += 1
        stdout += b"\r[TIME] %d sites found in %d sequences" % (sites, seqs) + b" " * 13
    stdout += b"\n"
    files = {out_path: out}
    status = 0
    if bed and sites > 0:
        stdout += b"[TIME] creating BED format output...\n"
        converted = b""
        for line in out.split(b"\n"):
            if not line:
                continue
            record = bed_line(line, plain_ids)
            if record is None:
                files[out_path + b".bed"] = converted
                status = 2
                break
            converted += record
        else:
            files[out_path] = converted
    stdout += b"[TIME] Done\n"
    return status, stdout, files


def expected(case):
    def read(name):
        path = os.path.join(case, name)
        return open(path, "rb").read() if os.path.exists(path) else None
    status = int(read("expected.status").decode())
    files = {n[len("expected."):].encode(): read(n) for n in os.listdir(case)
             if n.startswith("expected.") and n not in
             ("expected.status", "expected.stdout", "expected.stderr", "expected.removed")}
    return status, read("expected.stdout"), files


def main(argv):
    if len(argv) == 3 and argv[1] == "--write":
        status, stdout, files = model(argv[2])
        for name, data in [("status", b"%d\n" % status), ("stdout", stdout)] + \
                [(n.decode(), d) for n, d in files.items()]:
            with open(os.path.join(argv[2], "expected." + name), "wb") as f:
                f.write(data)
        return 0
    if len(argv) >= 2 and argv[1] == "--check":
        bad = 0
        for case in argv[2:]:
            got = model(case)
            name = os.path.basename(case.rstrip("/"))
            if got is None:
                print("not covered: " + name)
                continue
            want = expected(case)
            if got != want:
                bad += 1
                print("DISAGREES:   " + name)
                for label, g, w in zip(("status", "stdout", "files"), got, want):
                    if g != w:
                        print("  %s: model %r\n  %s: case  %r" % (label, g, label, w))
            else:
                print("agrees:      " + name)
        return 1 if bad else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
