#!/usr/bin/env python3
"""-t N against -t 1: the same output file, console (timestamps masked),
standard error and exit status, on the bundled example and on a generated
file of many records (a long one cut into many chunks by a small
ORTANIK_CHUNK_BYTES, empty records, records without a site), with the empty
motif, rc and budget 2, to a file, to standard output and as BED, with and
without gaps; and under
faults: a gzip file cut short half way, a full disk, an id without a genome
position; and -t 0 under a CPU affinity of two cores.

Usage: threads_e2e.py BINARY EXAMPLES_DIR
"""
import gzip
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(binary, args, cwd, env_chunk=None):
    """Status, masked stdout, stderr and every file left in `cwd` after the run."""
    env = dict(os.environ)
    env.pop("ORTANIK_CHUNK_BYTES", None)
    if env_chunk is not None:
        env["ORTANIK_CHUNK_BYTES"] = str(env_chunk)
    for name in os.listdir(cwd):
        if name.startswith("out"):
            os.remove(os.path.join(cwd, name))
    p = subprocess.run([binary] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=120)
    files = {}
    for name in sorted(os.listdir(cwd)):
        if name.startswith("out"):
            with open(os.path.join(cwd, name), "rb") as f:
                files[name] = f.read()
    return p.returncode, mask(p.stdout), mask(p.stderr), files


def compare(binary, args, cwd, what, threads=(2, 4, 0), chunks=(None, 1, 7, 300)):
    want = run(binary, ["-t", "1"] + args, cwd)
    for t in threads:
        for chunk in chunks:
            got = run(binary, ["-t", str(t)] + args, cwd, chunk)
            label = "%s: -t %d, chunk %s" % (what, t, chunk)
            check(got[0] == want[0], "%s: status %d, want %d" % (label, got[0], want[0]))
            check(got[2] == want[2], "%s: stderr %r, want %r" % (label, got[2], want[2]))
            if got[1] != want[1]:
                check(False, "%s: console\n%s" % (label, diff("console", want[1], got[1])))
            if got[3] != want[3]:
                detail = "".join(diff(name, want[3].get(name, b""), got[3].get(name, b""))
                                 for name in sorted(set(want[3]) | set(got[3])))
                check(False, "%s: files differ\n%s" % (label, detail or "(names differ)"))
    return want


def generated_records(rng):
    """Records that hold sites, none or no base at all, and one long record."""
    text = []
    for r in range(30):
        text.append(">hg18_chr%d_%d_%d_%s\n" % (r % 5, 1000 * r, 1000 * r + 900, "+-"[r % 2]))
        kind = r % 6
        if kind == 0:
            seq = ""
        elif kind == 1:
            seq = "N" * rng.randrange(40)
        elif r == 8:
            seq = "".join(rng.choice("ACGTACGTN") for _ in range(5000))
        else:
            seq = "".join(rng.choice("ACGT") for _ in range(rng.randrange(1, 400)))
        width = rng.randrange(1, 90)
        text.extend(seq[i:i + width] + "\n" for i in range(0, len(seq), width))
    return "".join(text).encode()


def threads_running(command, cwd):
    """The thread count of the run of `command`, seen while it waits for the rest of its
    sequence file, a FIFO that holds the first record's first bytes."""
    fifo = os.path.join(cwd, "wait.fa")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        with open(fifo, "wb", buffering=0) as f:
            f.write(b">s\nACGTAGCT")
            # The workers start once the first bytes are in; the count is read when it
            # has been the same for a while.
            seen, same = None, 0
            for _ in range(400):
                with open("/proc/%d/status" % proc.pid) as status:
                    count = int(next(l for l in status if l.startswith("Threads:")).split()[1])
                same = same + 1 if count == seen else 0
                seen = count
                if same >= 20:
                    break
                time.sleep(0.01)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return seen


def affinity_counts(binary, d):
    """-t 0 starts as many workers as the process may use cores: under taskset -c 0,1 as
    many as -t 2 starts, whatever the machine holds."""
    taskset = shutil.which("taskset")
    if taskset is None or len(os.sched_getaffinity(0)) < 2:
        print("skipped: -t 0 under taskset (no taskset, or fewer than two cores)")
        return
    args = ["guides.fa", "wait.fa", "out.txt", "1", "rc", "nobed"]
    under = threads_running([taskset, "-c", "0,1", binary, "-q", "-t", "0"] + args, d)
    two = threads_running([binary, "-q", "-t", "2"] + args, d)
    check(under == two, "-t 0 under taskset -c 0,1: %s threads, -t 2: %s" % (under, two))
    one = threads_running([taskset, "-c", "0", binary, "-q", "-t", "0"] + args, d)
    check(one == 1, "-t 0 under taskset -c 0: %s threads, want 1" % one)


def main():
    binary, examples = sys.argv[1], sys.argv[2]
    d = fresh_dir("threads")
    try:
        for name in ("motifs.fa", "promoters.fa"):
            shutil.copy(os.path.join(examples, name), d)
        for budget, strand, bed in (("1", "rc", "bed"), ("0", "norc", "nobed"),
                                    ("2", "rc", "nobed")):
            compare(binary, ["motifs.fa", "promoters.fa", "out.txt", budget, strand, bed], d,
                    "example, budget %s %s %s" % (budget, strand, bed))
        compare(binary, ["motifs.fa", "promoters.fa", "-", "1", "rc", "bed"], d,
                "example, BED records to standard output")

        rng = random.Random(15)
        with open(os.path.join(d, "records.fa"), "wb") as f:
            f.write(generated_records(rng))
        with open(os.path.join(d, "guides.fa"), "wb") as f:
            f.write(b">g1\nACGTAGCT\n>g2\nTTGACA\n>empty\n\n>g3\nACGTNACGTACGTACGTACGTACGTACGTACGTACGTA\n")
        # A comma in a name: the variant table is built; else the search
        # goes without one.
        with open(os.path.join(d, "comma.fa"), "wb") as f:
            f.write(b">g,1\nACGTAGCT\n>g2\nTTGACA\n>e\n\n")
        for budget in ("0", "2"):
            for motifs in ("guides.fa", "comma.fa"):
                compare(binary, [motifs, "records.fa", "out.txt", budget, "rc", "nobed"], d,
                        "generated records, %s, budget %s" % (motifs, budget),
                        chunks=(None, 1, 50, 5000))
        # IUPAC codes, a PAM at either end and a seed: the code search.
        with open(os.path.join(d, "codes.fa"), "wb") as f:
            f.write(b">tata\nTATAWAWR\n>g1\nACGTrgCT\n>empty\n\n>g3\nNNGTAYGTUCGT\n")
        for options, budget in ((["-d"], "1"), (["--pam", "NGG"], "2"),
                                (["--pam5", "TTTV", "--seed", "3:0"], "2"),
                                (["-i", "--pam", "NRG", "--seed", "99:1"], "3")):
            compare(binary, options + ["codes.fa", "records.fa", "out.txt", budget, "rc", "nobed"],
                    d, "generated records, codes %s, budget %s" % (" ".join(options), budget),
                    chunks=(None, 1, 50, 5000))
        # Gaps: windows of several lengths cross the chunk seams; bytes, codes
        # and a PAM, G below and above the budget.
        for options, motifs, budget in ((["-g", "1"], "guides.fa", "1"),
                                        (["-g", "3"], "guides.fa", "2"),
                                        (["-d", "-g", "2"], "codes.fa", "2"),
                                        (["--pam", "NGG", "-g", "1"], "codes.fa", "2")):
            compare(binary, options + [motifs, "records.fa", "out.txt", budget, "rc", "nobed"],
                    d, "generated records, gaps %s, budget %s" % (" ".join(options), budget),
                    chunks=(None, 1, 50, 5000))
        compare(binary, ["-q", "-g", "2", "guides.fa", "records.fa", "-", "2", "rc", "bed"], d,
                "generated records, gaps, BED records to standard output", chunks=(None, 50))
        compare(binary, ["-q", "-d", "codes.fa", "records.fa", "-", "1", "rc", "bed"], d,
                "generated records, codes, BED records to standard output", chunks=(None, 50))
        compare(binary, ["-q", "guides.fa", "records.fa", "-", "2", "rc", "bed"], d,
                "generated records, BED records to standard output", chunks=(None, 50))

        # Files without a record: no progress line, as with one thread.
        for name, data in (("zero.fa", b""), ("lf.fa", b"\n"), ("header.fa", b">only\n")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            compare(binary, ["guides.fa", name, "out.txt", "1", "rc", "nobed"], d,
                    "sequence file %r" % data, chunks=(None,))

        # A read error half way: the records before it, then the same message.
        with open(os.path.join(d, "records.fa"), "rb") as f:
            packed = gzip.compress(f.read())
        with open(os.path.join(d, "cut.fa.gz"), "wb") as f:
            f.write(packed[:len(packed) // 2])
        want = compare(binary, ["guides.fa", "cut.fa.gz", "out.txt", "1", "rc", "nobed"], d,
                       "gzip cut short", chunks=(None, 50))
        check(want[0] == 2 and b"cut.fa.gz" in want[2] and want[3].get("out.txt"),
              "gzip cut short: status 2, the message, the records before the fault")
        # A write error: the same message and status.
        want = compare(binary, ["guides.fa", "records.fa", "/dev/full", "1", "rc", "nobed"], d,
                       "full disk", chunks=(None, 50))
        check(want[0] == 2 and b"/dev/full" in want[2], "full disk: status 2 and the message")
        # An id without a genome position, in the BED step and in BED records
        # made as they are written.
        with open(os.path.join(d, "bad.fa"), "wb") as f:
            f.write(b"".join(b">hg18_chr1_%d_900_+\nACGTAGCTTTGACA\n" % r if r != 20 else
                             b">bad_1_2\nACGTAGCT\n" for r in range(40)))
        compare(binary, ["guides.fa", "bad.fa", "out.txt", "1", "rc", "bed"], d,
                "malformed id, BED step", chunks=(None, 20))
        want = compare(binary, ["guides.fa", "bad.fa", "-", "1", "rc", "bed"], d,
                       "malformed id, BED records", chunks=(None, 20))
        check(want[0] == 2, "malformed id, BED records: status 2")
        affinity_counts(binary, d)
    finally:
        if failures:
            print("run directory kept: " + d)
        else:
            shutil.rmtree(d, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
