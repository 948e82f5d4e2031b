#!/usr/bin/env python3
"""The off-target report on generated guides and records with planted sites:

- the same records, table and summary for -t 1, -t 4 with small chunks, a
  small site bound (the spill) and the sequences on standard input;
- one site per locus under -g: the default run against a plain model of the
  locus rule applied to the --all-windows run;
- PAM alternatives: the NGG,NAG run against the NGG and NAG runs, each site
  named by the alternative it matches;
- the table: one row per written site, in genome order within a record.

Usage: offtarget_e2e.py BINARY
"""
import os
import random
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


COMP = str.maketrans("ACGT", "TGCA")


def rc(s):
    return s[::-1].translate(COMP)


def make_inputs(work):
    rng = random.Random(30)
    guides = ["".join(rng.choice("ACGT") for _ in range(20)) for _ in range(4)]

    def variant(g):
        s = list(g)
        for _ in range(rng.randint(0, 2)):
            s[rng.randrange(20)] = rng.choice("ACGT")
        kind = rng.randint(0, 3)
        if kind == 1:
            del s[rng.randrange(2, 18)]
        elif kind == 2:
            s.insert(rng.randrange(2, 18), rng.choice("ACGT"))
        return "".join(s) + rng.choice(["AGG", "TGG", "CAG", "GAG", "TGA"])

    with open(os.path.join(work, "guides.fa"), "w") as f:
        for i, g in enumerate(guides):
            f.write(">g%d\n%s\n" % (i, g))
    with open(os.path.join(work, "genome.fa"), "w") as f:
        for r in range(4):
            parts = []
            for _ in range(30 if r != 2 else 120):
                parts.append("".join(rng.choice("ACGT") for _ in range(rng.randint(5, 40))))
                site = variant(rng.choice(guides))
                parts.append(rc(site) if rng.random() < 0.4 else site)
            seq = "".join(parts)
            f.write(">chr%d\n" % r)
            for i in range(0, len(seq), 70):
                f.write(seq[i:i + 70] + "\n")
    # One record dense with sites, many windows to a locus, and a record
    # after it.
    with open(os.path.join(work, "dense.fa"), "w") as f:
        for r in range(2):
            parts = []
            for _ in range(600 if r == 0 else 20):
                parts.append("".join(rng.choice("ACGT") for _ in range(rng.randint(0, 12))))
                site = variant(rng.choice(guides))
                parts.append(rc(site) if rng.random() < 0.4 else site)
            f.write(">dense%d\n%s\n" % (r, "".join(parts)))
    with open(os.path.join(work, "dense.bed"), "w") as f:
        f.write("dense0\t500\t9000\ndense0\t12000\t15000\ndense1\t0\t300\n")


def run(binary, work, options, env=None, stdin=None, genome="genome.fa", table=True):
    e = dict(os.environ)
    for k in ("ORTANIK_CHUNK_BYTES", "ORTANIK_SITE_BYTES"):
        e.pop(k, None)
    e.update(env or {})
    for name in ("out.txt", "t.tsv", "s.tsv"):
        p = os.path.join(work, name)
        if os.path.exists(p):
            os.remove(p)
    seq = "-" if stdin else genome
    args = [binary, "-q"] + options + (["--table", "t.tsv"] if table else []) + [
        "--summary", "s.tsv", "guides.fa", seq, "out.txt", "3", "rc", "nobed"]
    with open(os.path.join(work, genome), "rb") if stdin else open(os.devnull, "rb") as i:
        p = subprocess.run(args, cwd=work, stdin=i, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(p.returncode == 0, "%s: status %d %s" % (options, p.returncode, p.stderr))
    read = lambda n: open(os.path.join(work, n)).read()
    return read("out.txt"), read("t.tsv") if table else "", read("s.tsv")


def records(out):
    """(record id, offset, variant id, window) per line."""
    return [tuple(line.split("\t")) for line in out.splitlines()]


def locus_model(lines, pam5):
    """Of each (record, motif, strand, anchored end), the best line."""
    best = {}
    for n, (rec, off, vid, window) in enumerate(lines):
        is_rc = vid.endswith(",rc")
        fields = (vid[:-3] if is_rc else vid).split(",")
        motif, groups = fields[0], fields[2:]
        start, end = int(off), int(off) + len(window)
        anchor = end if is_rc == pam5 else start
        gaps = sum(1 for g in groups if g.startswith("-") or g.endswith("-"))
        rank = (len(groups), gaps, "".join("," + g for g in groups).encode())
        key = (rec, motif, is_rc, anchor)
        if key not in best or rank < best[key][0]:
            best[key] = (rank, n)
    keep = sorted(n for _, n in best.values())
    return [lines[n] for n in keep]


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="ortanik-offtarget-")
    make_inputs(work)

    for options in (["--pam", "NGG,NAG", "-g", "1"], ["--pam", "NGG"], ["--pam5", "TTTV,TTTN", "-g", "2"]):
        one = run(binary, work, options)
        check(len(one[0]) > 0 or "--pam5" in options, "%s: sites found" % options)
        for env, stdin in (({}, True), ({"ORTANIK_CHUNK_BYTES": "64"}, False),
                           ({"ORTANIK_SITE_BYTES": "512"}, False)):
            for threads in ("1", "4"):
                other = run(binary, work, options + ["-t", threads], env, stdin)
                check(other == one, "%s -t %s %s stdin=%s: same outputs" % (options, threads, env, stdin))

    # A record's lines and table rows held within a tiny bound spill to the
    # temporary file and are merged at its end: the same outputs as held in
    # memory.
    for options in (["-g", "1", "--pam", "NGG,NAG"], ["-g", "2", "--pam", "NGG"], ["-g", "1"],
                    ["--pam5", "TTTV,TTTN", "-g", "2"], ["--pam", "NGG", "--all-windows", "-g", "1"]):
        for extra in ([], ["--regions", "dense.bed"]):
            for table in (True, False):
                held = run(binary, work, options + extra, genome="dense.fa", table=table)
                check(len(held[0]) > 0 or "--pam5" in options, "%s: dense sites found" % options)
                for bound, threads in (("1", "1"), ("3000", "4")):
                    spilled = run(binary, work, options + extra + ["-t", threads],
                                  {"ORTANIK_SITE_BYTES": bound}, genome="dense.fa", table=table)
                    check(spilled == held, "%s table=%s bound %s: same outputs" %
                          (options + extra, table, bound))

    # Loci: the default run is the model's choice among every window.
    for options, pam5 in ((["--pam", "NGG,NAG", "-g", "1"], False), (["-g", "2"], False),
                          (["--pam5", "TTTV", "-g", "1"], True)):
        every = records(run(binary, work, options + ["--all-windows"])[0])
        loci = records(run(binary, work, options)[0])
        check(len(loci) < len(every), "%s: loci fewer than windows" % options)
        check(loci == locus_model(every, pam5), "%s: loci against the model" % options)

    # PAM alternatives: the sites of both runs, each with its own PAM.
    both = set(records(run(binary, work, ["--pam", "NGG,NAG"])[0]))
    ngg = set(records(run(binary, work, ["--pam", "NGG"])[0]))
    nag = set(records(run(binary, work, ["--pam", "NAG"])[0]))
    check(len(nag) > 0, "NAG sites planted")
    check(both == ngg | nag, "NGG,NAG against NGG and NAG: %d, %d + %d" % (len(both), len(ngg), len(nag)))

    # The table: a row per site, rows of a record by start, end, strand, motif.
    out, table, summary = run(binary, work, ["--pam", "NGG,NAG", "-g", "1"])
    rows = [line.split("\t") for line in table.splitlines()]
    check(rows[0][0] == "chrom" and len(rows[0]) == 15, "table header")
    check(sorted(r[14] for r in rows[1:]) == sorted(l[2] for l in records(out)), "a row per site")
    order = [(r[0], int(r[1]), int(r[2]), r[3], r[4]) for r in rows[1:]]
    check(order == sorted(order, key=lambda k: (int(k[0][3:]), k[1], k[2], k[3], k[4])),
          "rows in genome order")
    total = sum(int(line.split("\t")[-5]) for line in summary.splitlines()[1:])
    check(total == len(rows) - 1, "summary total %d, rows %d" % (total, len(rows) - 1))

    if failures:
        print("%d failures; kept %s" % (len(failures), work))
        sys.exit(1)
    print("off-target report: threads, chunks, spill, stdin, loci and PAM alternatives agree")


if __name__ == "__main__":
    main()
