#!/usr/bin/env python3
"""--regions FILE.bed against bedtools: the sites of a run with regions are
those of the full run's BED records that `bedtools intersect -f 1.0 -u`
keeps against the regions, overlapping intervals merged first (bookended
ones stay apart). The BED is unsorted, names a chromosome that no record
has, and holds comments, a track line, an empty interval, and intervals that
overlap or touch; record ids carry descriptions (the chromosome is the first
word). Checked at -t 1 and -t 3 with small chunks, for substitutions, gaps
and a PAM, the tabular records a subset of the full run's in the same order
and the summary counting only the kept sites. Also: a BED that names no
record warns; a malformed BED fails before any output is touched; the
regions file is never written.

Usage: regions_e2e.py BINARY
Skipped (77) without bedtools.
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir, diff  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def write(d, name, data):
    with open(os.path.join(d, name), "w") as f:
        f.write(data)


def read(d, name):
    with open(os.path.join(d, name)) as f:
        return f.read()


def run(d, *args, env=None):
    return subprocess.run([BINARY, "-q", *args], cwd=d, capture_output=True, text=True, env=env)


def merged(bed_text):
    """The BED's intervals per chromosome, overlapping ones merged, as BED text."""
    by_chrom = {}
    for line in bed_text.splitlines():
        if not line or line.startswith(("#", "track", "browser")):
            continue
        chrom, start, end = line.split("\t")[:3]
        if int(end) > int(start):
            by_chrom.setdefault(chrom, []).append([int(start), int(end)])
    out = []
    for chrom in sorted(by_chrom):
        kept = []
        for start, end in sorted(by_chrom[chrom]):
            if kept and start < kept[-1][1]:
                kept[-1][1] = max(kept[-1][1], end)
            else:
                kept.append([start, end])
        out += ["%s\t%d\t%d\n" % (chrom, s, e) for s, e in kept]
    return "".join(out)


def make_inputs(d):
    rng = random.Random(11)
    fasta = []
    for name in ("chr1", "chr2 assembled from contigs", "chr3 second word", "chrM"):
        seq = "".join(rng.choice("ACGT") for _ in range(30000))
        fasta.append(">" + name + "\n" + "".join(seq[i:i + 70] + "\n"
                                                for i in range(0, len(seq), 70)))
    write(d, "g.fa", "".join(fasta))
    lines = ["# promoters", "track name=regions"]
    for i in range(60):
        chrom = rng.choice(["chr1", "chr2", "chr3", "chrUn"])
        start = rng.randrange(0, 29000)
        lines.append("%s\t%d\t%d\tr%d\t0\t+" % (chrom, start, start + rng.randrange(1, 900), i))
    # Overlapping, touching and empty intervals, and one past the record's end.
    lines += ["chr1\t1000\t1400", "chr1\t1300\t1800", "chr1\t1800\t2000", "chr1\t2500\t2500",
              "chr2\t29900\t40000"]
    rng.shuffle(lines)
    write(d, "regions.bed", "\n".join(lines) + "\n")
    write(d, "m.fa", ">a\nACGTGC\n>b\nGGATCCA\n")
    write(d, "guides.fa", ">g1\nACGTACGTAC\n>g2\nTTGACCGATG\n")


def against_bedtools(d):
    write(d, "merged.bed", merged(read(d, "regions.bed")))
    kinds = {
        "substitutions": (["m.fa"], "2"),
        "gaps": (["-g", "1", "m.fa"], "2"),
        "pam": (["--pam", "NGG", "guides.fa"], "3"),
    }
    env = dict(os.environ, ORTANIK_CHUNK_BYTES="4000")
    for kind, (args, budget) in kinds.items():
        full = run(d, "--plain-ids", "--summary", "full.sum", *args, "g.fa", "full.bed", budget,
                   "rc", "bed")
        check(full.returncode == 0, kind + " full run: " + full.stderr)
        run(d, *args, "g.fa", "full.txt", budget, "rc", "nobed")
        want = subprocess.run(["bedtools", "intersect", "-f", "1.0", "-u", "-a", "full.bed",
                               "-b", "merged.bed"], cwd=d, capture_output=True, text=True).stdout
        check(0 < want.count("\n") < read(d, "full.bed").count("\n"),
              kind + ": the regions keep some sites and drop some")
        for threads in ("1", "3"):
            what = "%s -t %s" % (kind, threads)
            got = run(d, "-t", threads, "--plain-ids", "--summary", "got.sum", "--regions",
                      "regions.bed", *args, "g.fa", "got.bed", budget, "rc", "bed", env=env)
            check(got.returncode == 0 and got.stderr == "", what + ": " + got.stderr)
            check(read(d, "got.bed") == want, what + "\n" + diff("BED", want.encode(),
                                                                  read(d, "got.bed").encode()))
            got = run(d, "-t", threads, "--regions", "regions.bed", *args, "g.fa", "got.txt",
                      budget, "rc", "nobed", env=env)
            tab = read(d, "got.txt").splitlines()
            full_tab = read(d, "full.txt").splitlines()
            at = 0
            for line in tab:  # a subsequence of the full run's lines
                while at < len(full_tab) and full_tab[at] != line:
                    at += 1
                at += 1
            check(at <= len(full_tab) and len(tab) == want.count("\n"),
                  what + ": tabular records a subset of the full run's, in its order")
            summary = read(d, "got.sum").splitlines()
            total_at = summary[0].split("\t").index("total")
            kept = sum(int(row.split("\t")[total_at]) for row in summary[1:])
            check(kept == len(tab), what + ": the summary counts %d, %d kept" % (kept, len(tab)))


def faults(d):
    write(d, "other.bed", "chrX\t0\t100\nchr9\t5\t10\n")
    got = run(d, "--regions", "other.bed", "m.fa", "g.fa", "none.txt", "1", "rc", "nobed")
    check(got.returncode == 0 and got.stderr ==
          "ortanik: warning: regions file 'other.bed' names no record of sequence file 'g.fa':"
          " no site is kept\n" and read(d, "none.txt") == "", "no record named: " + got.stderr)
    write(d, "keep.txt", "kept\n")
    for bed, why in (("chr1\t10\n", "line 1: expected chromosome, start and end, tab-separated"),
                     ("chr1\t0\t5\nchr1\tx\t5\n", "line 2: start and end must be whole numbers"),
                     ("chr1\t-1\t5\n", "line 1: start and end must be whole numbers"),
                     ("chr1\t9\t5\n", "line 1: the end lies before the start")):
        write(d, "bad.bed", bed)
        got = run(d, "--regions", "bad.bed", "m.fa", "g.fa", "keep.txt", "1", "rc", "nobed")
        check((got.returncode, got.stderr) == (2, "ortanik: cannot read regions file 'bad.bed': "
                                               + why + "\n") and read(d, "keep.txt") == "kept\n",
              "%r: %d %r" % (bed, got.returncode, got.stderr))
    got = run(d, "--regions", "missing.bed", "m.fa", "g.fa", "keep.txt", "1", "rc", "nobed")
    check((got.returncode, got.stderr) == (2, "ortanik: cannot open regions file 'missing.bed': "
                                           "No such file or directory\n"), got.stderr)
    got = run(d, "--regions", "regions.bed", "m.fa", "g.fa", "regions.bed", "1", "rc", "nobed")
    check((got.returncode, got.stderr) == (2, "ortanik: refusing to write output file "
                                           "'regions.bed': it is the regions file 'regions.bed'\n"),
          got.stderr)
    # A compressed BED reads as the plain one.
    subprocess.run("gzip -c regions.bed > regions.bed.gz", shell=True, cwd=d)
    a = run(d, "--regions", "regions.bed", "m.fa", "g.fa", "a.txt", "1", "rc", "nobed")
    b = run(d, "--regions", "regions.bed.gz", "m.fa", "g.fa", "b.txt", "1", "rc", "nobed")
    check(a.returncode == b.returncode == 0 and read(d, "a.txt") == read(d, "b.txt"),
          "a gzip BED")


def main():
    if shutil.which("bedtools") is None:
        print("skipped: no bedtools")
        return 77
    d = fresh_dir("regions")
    make_inputs(d)
    against_bedtools(d)
    faults(d)
    if failures:
        print("%d failures; files kept in %s" % (len(failures), d))
        return 1
    shutil.rmtree(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
