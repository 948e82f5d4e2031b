#!/usr/bin/env python3
"""ortanik with -t 1, 2, 4 and 8 on the benchmark data, in one run: median
wall time, speed-up over -t 1, peak RSS (the largest of the runs) and CPU
times per thread count, and a check that every thread count wrote the same
bytes. Prints one markdown report (and writes it to --report).

Workloads: the two motifs of motifs.fa on the genome and on the promoters at
budgets 0 to 2, and 312 random 23-base guides (fixed seed, made here unless
the data directory has guides_312.fa) at budgets 1 and 3 on the genome, all
with rc. A workload the build refuses (the guides where the variant table would
be built) is reported as refused.

Usage: bench/threads.py --ortanik BUILD/ortanik --data DIR [--runs 5]
       [--threads 1,2,4,8] [--workloads genome,promoters,guides] [--report FILE]
"""
import argparse
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import cpu_model, digest, load  # noqa: E402



def guides(data, work):
    path = os.path.join(data, "guides_312.fa")
    if os.path.exists(path):
        return path
    path = os.path.join(work, "guides_312.fa")
    rng = random.Random(312)
    with open(path, "w") as f:
        for i in range(312):
            f.write(">g%d\n%s\n" % (i, "".join(rng.choice("ACGT") for _ in range(23))))
    return path


def one_run(argv, out, tfile):
    # The old output goes first and dirty pages are written back, so that no
    # run pays for the one before.
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", tfile] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        return None, p.stderr.decode(errors="replace").strip().splitlines()[-1:]
    with open(tfile) as f:
        rss, user, sys_s = f.read().split()[-3:]
    return (wall, int(rss), float(user), float(sys_s)), None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ortanik", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--workloads", default="genome,promoters,guides")
    ap.add_argument("--report")
    a = ap.parse_args()
    threads = [int(t) for t in a.threads.split(",")]
    work = tempfile.mkdtemp(prefix="ortanik-threads-bench-")
    motifs = os.path.join(a.data, "motifs.fa")
    rows = []
    for w in a.workloads.split(","):
        if w == "genome":
            rows += [("genome", motifs, "genome_100mb.fa", b) for b in (0, 1, 2)]
        elif w == "promoters":
            rows += [("promoters", motifs, "promoters.fa", b) for b in (0, 1, 2)]
        elif w == "guides":
            rows += [("312 guides", guides(a.data, work), "genome_100mb.fa", b) for b in (1, 3)]

    lines = ["# ortanik -t N", "",
             "%s; %d cores (nproc), %s; %s; %d runs per cell, median wall; load average "
             "at the start %s" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                  os.cpu_count(), cpu_model(), platform.platform(), a.runs,
                                  load()),
             "", "| workload | budget | -t | wall s | speed-up | peak RSS MiB | user s | sys s |"
             " output |", "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for label, motif_path, seq, budget in rows:
        base = None
        digests = {}
        for t in threads:
            out = os.path.join(work, "out.txt")
            tfile = os.path.join(work, "time.txt")
            argv = [a.ortanik, "-q", "-t", str(t), motif_path, os.path.join(a.data, seq), out,
                    str(budget), "rc", "nobed"]
            results, error = [], None
            for _ in range(a.runs):
                r, error = one_run(argv, out, tfile)
                if r is None:
                    break
                results.append(r)
            if not results:
                lines.append("| %s | %d | %d | refused: %s | | | | | |" %
                             (label, budget, t, " ".join(error or [])))
                print(lines[-1], flush=True)
                break
            digests[t] = digest(out)
            wall = statistics.median(r[0] for r in results)
            base = base if base is not None else wall
            lines.append("| %s | %d | %d | %.3f | %.2fx | %.1f | %.2f | %.2f | %s |" % (
                label, budget, t, wall, base / wall, max(r[1] for r in results) / 1024,
                statistics.median(r[2] for r in results), statistics.median(r[3] for r in results),
                "same" if digests[t] == digests[threads[0]] else "DIFFERS " + digests[t]))
            print(lines[-1], flush=True)
    lines += ["", "load average at the end: %s" % load()]
    text = "\n".join(lines) + "\n"
    print(text)
    if a.report:
        with open(a.report, "w") as f:
            f.write(text)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    return 0 if "DIFFERS" not in text else 1


if __name__ == "__main__":
    sys.exit(main())
