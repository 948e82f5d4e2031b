#!/usr/bin/env python3
"""-t N against -t 1: the same output file, console (timestamps masked),
standard error and exit status, on the bundled example and on a generated
file of many records (a long one cut into many chunks by a small
ORTANIK_CHUNK_BYTES, empty records, records without a site), with the empty
motif, rc and budget 2, to a file, to standard output and as BED; and under
faults: a gzip file cut short half way, a full disk, an id without a genome
position.

Usage: threads_e2e.py BINARY EXAMPLES_DIR
"""
import gzip
import os
import random
import shutil
import subprocess
import sys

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
