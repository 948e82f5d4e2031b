#!/usr/bin/env python3
"""--regions searches only the regions: its tabular records are exactly the
full run's (no --regions) that lie wholly inside one merged interval of the
record named by their id's first word, byte for byte and in the same order.
The intervals cover a record's first and last bases, run past its end,
touch, overlap, nest, and are shorter than the motifs; one record has no
interval and one has lower-case bases. Checked for substitutions, a
degenerate motif, an empty motif (a site at every offset), a PAM, gaps (one site per locus, and every window), at
-t 1 and -t 4, with small chunks (regions then searched in parts) and with
the sites spilled to a temporary file.

Usage: regions_narrow_e2e.py BINARY
"""
import bisect
import os
import random
import subprocess
import sys
import tempfile

BINARY = os.path.abspath(sys.argv[1])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def merged(intervals):
    kept = []
    for start, end in sorted(intervals):
        if end == start:
            continue
        if kept and start < kept[-1][1]:
            kept[-1][1] = max(kept[-1][1], end)
        else:
            kept.append([start, end])
    return kept


def inside(kept, start, end):
    at = bisect.bisect_right([s for s, _ in kept], start)
    return at > 0 and end <= kept[at - 1][1]


def make_inputs(d):
    rng = random.Random(7)
    records = {"chrA": 9000, "chrB desc": 2500, "chrC": 700, "chrD": 4000}
    fasta = []
    seqs = {}
    for name, size in records.items():
        seq = "".join(rng.choice("ACGT") for _ in range(size))
        if name == "chrD":
            seq = seq[:1000] + seq[1000:3000].lower() + seq[3000:]
        seqs[name.split()[0]] = seq
        fasta.append(">" + name + "\n" + "".join(seq[i:i + 60] + "\n"
                                                for i in range(0, len(seq), 60)))
    with open(os.path.join(d, "g.fa"), "w") as f:
        f.write("".join(fasta))
    bed = {
        "chrA": [(0, 40), (40, 90), (85, 300), (100, 120), (500, 503), (1000, 1001),
                 (2000, 2900), (2900, 2905), (3000, 6500), (8990, 9000), (8000, 8010)],
        "chrB": [(0, 1), (2, 12), (1200, 1300), (2400, 3000)],
        "chrD": [(900, 3100), (3950, 4000), (10, 10)],
        "chrZ": [(0, 100)],
    }
    for _ in range(40):
        start = rng.randrange(0, 9000)
        bed["chrA"].append((start, start + rng.randrange(1, 60)))
    lines = ["%s\t%d\t%d" % (c, s, e) for c, ivs in bed.items() for s, e in ivs]
    rng.shuffle(lines)
    with open(os.path.join(d, "r.bed"), "w") as f:
        f.write("\n".join(lines) + "\n")
    # Motifs from the sequence, so that every kind finds sites in and
    # across the intervals.
    a = seqs["chrA"]
    with open(os.path.join(d, "m.fa"), "w") as f:
        f.write(">m1\n%s\n>m2\n%s\n>m3\nACGTCA\n" % (a[2895:2903], a[0:7]))
    with open(os.path.join(d, "e.fa"), "w") as f:
        f.write(">e\n\n>m\nACG\n")
    with open(os.path.join(d, "deg.fa"), "w") as f:
        f.write(">d1\nACRYGT\n>d2\n%s\n" % a[8992:9000])
    with open(os.path.join(d, "guides.fa"), "w") as f:
        # Guides followed by NGG, one in an interval and one across its end.
        x = next(x for x in range(3100, 6000) if a[x + 13:x + 15] == "GG")
        y = next(y for y in range(6490, 6400, -1) if a[y + 13:y + 15] == "GG")
        f.write(">g1\n%s\n>g2\n%s\n" % (a[x:x + 12], a[y:y + 12]))
    return {c: merged(ivs) for c, ivs in bed.items()}


def run(d, args, env):
    return subprocess.run([BINARY, "-q", *args], cwd=d, capture_output=True, env=env)


def main():
    with tempfile.TemporaryDirectory() as d:
        regions = make_inputs(d)
        kinds = {
            "substitutions": ["m.fa", "g.fa", "-", "2", "rc", "nobed"],
            "degenerate": ["-d", "deg.fa", "g.fa", "-", "1", "rc", "nobed"],
            "pam": ["--pam", "NGG", "guides.fa", "g.fa", "-", "3", "rc", "nobed"],
            "empty motif": ["e.fa", "g.fa", "-", "1", "rc", "nobed"],
            "gaps": ["-g", "1", "m.fa", "g.fa", "-", "2", "rc", "nobed"],
            "gaps every window": ["-g", "2", "--all-windows", "m.fa", "g.fa", "-", "2", "rc",
                                  "nobed"],
        }
        envs = {
            "default": {},
            "small chunks": {"ORTANIK_CHUNK_BYTES": "700"},
            "tiny chunks": {"ORTANIK_CHUNK_BYTES": "40"},
            "spilled": {"ORTANIK_CHUNK_BYTES": "1500", "ORTANIK_SITE_BYTES": "64",
                        "TMPDIR": d},
        }
        for kind, args in kinds.items():
            full = run(d, ["-i", *args], dict(os.environ))
            check(full.returncode == 0, kind + " full run: " + full.stderr.decode())
            want = []
            for line in full.stdout.decode().splitlines(keepends=True):
                fields = line.rstrip("\n").split("\t")
                offset = int(fields[1])
                kept = regions.get(fields[0].split()[0])
                if kept and inside(kept, offset, offset + len(fields[-1])):
                    want.append(line)
            check(0 < len(want) < full.stdout.count(b"\n"),
                  kind + ": the regions keep some sites and drop some (%d of %d)"
                  % (len(want), full.stdout.count(b"\n")))
            want = "".join(want).encode()
            for threads in ("1", "4"):
                for env_name, extra in envs.items():
                    what = "%s -t %s %s" % (kind, threads, env_name)
                    got = run(d, ["-t", threads, "-i", "--regions", "r.bed", *args],
                              dict(os.environ, **extra))
                    check(got.returncode == 0 and got.stderr == full.stderr,
                          what + ": " + got.stderr.decode())
                    if got.stdout != want:
                        a, b = set(want.splitlines()), set(got.stdout.splitlines())
                        check(False, "%s: %d lines, want %d; missing %s; extra %s"
                              % (what, len(b), len(a), sorted(a - b)[:3], sorted(b - a)[:3]))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
