#!/usr/bin/env python3
"""--summary on generated inputs: the table against the same counts made by
awk from the tabular records, for -t 1 and -t 4 (with small chunks, so that
long records are cut), both strands and one, with names whose order as
names differs from their order as ids, motifs with N and with commas (the
built table), and the summary on standard output beside a records file.

Usage: summary_e2e.py BINARY
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir  # noqa: E402

failures = []

# Per record: the motif name, the strand and the mismatch count, from the
# variant id: its fields are the name, the variant, one field per mismatch
# and "rc" on the reverse strand (names without commas).
AWK_COUNTS = r'''
BEGIN { FS = "\t" }
{
  n = split($3, f, ",")
  rc = (n > 2 && f[n] == "rc")
  key = f[1] "\t" (rc ? "-" : "+") "\t" (n - 2 - rc)
  count[key]++
}
END { for (k in count) print k "\t" count[k] }
'''


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def table_from_awk(records_path, names, rc, most):
    p = subprocess.run(["awk", AWK_COUNTS, records_path], stdout=subprocess.PIPE, check=True)
    counts = {}
    for line in p.stdout.decode().splitlines():
        name, strand, edits, n = line.split("\t")
        counts[(name, strand, int(edits))] = int(n)
    lines = ["motif\t" + "\t".join(str(e) for e in range(most + 1)) + "\ttotal\tforward\treverse"]
    for name in sorted(names, key=lambda s: s.encode()):
        fw = [counts.pop((name, "+", e), 0) for e in range(most + 1)]
        rv = [counts.pop((name, "-", e), 0) for e in range(most + 1)] if rc else [0] * (most + 1)
        row = [a + b for a, b in zip(fw, rv)]
        lines.append("\t".join([name] + [str(n) for n in row] +
                               [str(sum(row)), str(sum(fw)), str(sum(rv))]))
    check(not counts, "awk counted rows outside the table: %r" % counts)
    return ("\n".join(lines) + "\n").encode()


def run(binary, args, cwd, chunk=None):
    env = dict(os.environ)
    env.pop("ORTANIK_CHUNK_BYTES", None)
    if chunk is not None:
        env["ORTANIK_CHUNK_BYTES"] = str(chunk)
    return subprocess.run([binary] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=120)


def write_inputs(work, rng, motifs):
    with open(os.path.join(work, "m.fa"), "w") as f:
        for name, seq in motifs:
            f.write(">%s\n%s\n" % (name, seq))
    with open(os.path.join(work, "s.fa"), "w") as f:
        for r in range(6):
            length = rng.choice([0, 30, 500, 20000])
            seq = "".join(rng.choice("ACGTACGTACGTN") for _ in range(length))
            f.write(">r%d\n" % r)
            for at in range(0, len(seq), 60):
                f.write(seq[at:at + 60] + "\n")


def main():
    binary = os.path.abspath(sys.argv[1])
    if shutil.which("awk") is None:
        print("awk not found")
        return 77
    work = fresh_dir("summary")
    rng = random.Random(2126)
    motif_sets = [
        # coded motifs, one a short window-table motif; "g!" < "g" < "g-" as ids
        [("g", "GACGCAAGGT"), ("g!", "ACGTA"), ("g-", "TTAGGCATTGCA"), ("nosite", "A" * 18)],
        # bytes other than bases, and a motif longer than 32 bases
        [("n1", "ACNGT"), ("long", "ACGT" * 9)],
    ]
    for motifs in motif_sets:
        write_inputs(work, rng, motifs)
        names = [n for n, _ in motifs]
        longest = max(len(s) for _, s in motifs)
        for budget in (0, 1, 2, -1):
            for rc in (True, False):
                most = 1 if budget < 0 else min(budget, longest)
                strand = "rc" if rc else "norc"
                what = "%s budget %d %s" % ("/".join(names), budget, strand)
                base = ["m.fa", "s.fa", "out.txt", str(budget), strand, "nobed"]
                p = run(binary, ["-q", "--summary", "sum1.tsv"] + base, work)
                # (Standard error holds the warnings of motifs with N.)
                check(p.returncode == 0, "%s: status %d, %r" % (what, p.returncode, p.stderr))
                one = open(os.path.join(work, "sum1.tsv"), "rb").read()
                want = table_from_awk(os.path.join(work, "out.txt"), names, rc, most)
                if one != want:
                    check(False, "%s: table against awk\n%s" % (what, diff("sum", want, one)))
                records = open(os.path.join(work, "out.txt"), "rb").read()
                for threads, chunk in ((4, 64), (4, None), (0, 1000)):
                    p = run(binary, ["-q", "-t", str(threads), "--summary", "sumN.tsv"] + base,
                            work, chunk)
                    got = open(os.path.join(work, "sumN.tsv"), "rb").read()
                    check(p.returncode == 0 and got == one,
                          "%s: -t %d chunk %s gives another table" % (what, threads, chunk))
                    check(open(os.path.join(work, "out.txt"), "rb").read() == records,
                          "%s: -t %d changed the records" % (what, threads))
                # On standard output beside a records file: the table alone,
                # the log on standard error.
                p = run(binary, ["--summary", "-"] + base, work)
                check(p.returncode == 0 and p.stdout == one,
                      "%s: --summary - gives %r" % (what, p.stdout[:200]))
                check(b"Done" in p.stderr, "%s: the log is not on standard error" % what)

    # Commas in the names: the built table. Names without a comma of their
    # own keep awk's reading; "c,1" is counted from its own records.
    motifs = [("c", "ACGTT"), ("c,1", "GGCA")]
    write_inputs(work, rng, motifs)
    p = run(binary, ["-q", "--summary", "sum1.tsv", "m.fa", "s.fa", "out.txt", "1", "rc",
                     "nobed"], work)
    check(p.returncode == 0, "commas: status %d" % p.returncode)
    got = open(os.path.join(work, "sum1.tsv"), "rb").read().decode().splitlines()
    counts = {}
    for line in open(os.path.join(work, "out.txt")).read().splitlines():
        vid = line.split("\t")[2]
        name = "c,1" if vid.startswith("c,1,") else "c"
        fields = vid[len(name) + 1:].split(",")
        rc = len(fields) > 1 and fields[-1] == "rc"
        key = (name, "-" if rc else "+", len(fields) - 1 - rc)
        counts[key] = counts.get(key, 0) + 1
    want = ["motif\t0\t1\ttotal\tforward\treverse"]
    for name in ("c", "c,1"):
        fw = [counts.get((name, "+", e), 0) for e in (0, 1)]
        rv = [counts.get((name, "-", e), 0) for e in (0, 1)]
        row = [a + b for a, b in zip(fw, rv)]
        want.append("\t".join([name] + [str(n) for n in row] +
                               [str(sum(row)), str(sum(fw)), str(sum(rv))]))
    check(got == want, "commas: %r, want %r" % (got, want))

    if failures:
        print("%d failed; inputs kept in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work)
    print("summary tables agree with awk and across thread counts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
