#!/usr/bin/env python3
"""Outputs compressed by their names (.gz and .bgz: BGZF; .zst: zstd), read
back by the real gzip, zstd, bgzip and tabix:

- every output (records, BED records, --summary), at -t 1 and -t 3, is the
  plain run's file once decompressed; standard output stays plain;
- a BED file written as .gz is indexed by tabix -p bed (as it is when its
  records are in order, and once sorted), and tabix's answers are the
  records awk picks; a plain gzip file is refused by tabix, so the index
  proves BGZF;
- a write that fails (a file-size limit) leaves a file that the tool
  decompresses without a complaint, holding whole lines, a prefix of the
  full run's;
- SIGINT and SIGTERM at any moment leave whole blocks only, and a BGZF file
  that holds blocks gets its end block;
- through a link and with a mode of its own, the BED step keeps the link and
  the mode, as for a plain file.

Usage: packed_output_e2e.py BINARY
Skipped (77) when gzip, zstd, bgzip or tabix is missing.
"""
import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir, diff  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
TOOLS = ("gzip", "zstd", "bgzip", "tabix")
failures = []
BGZF_END = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def decompress(path):
    """The file's bytes through the real tool, and whether it read them without a fault."""
    tool = ["zstd", "-dc", "-q"] if path.endswith(".zst") else ["gzip", "-dc"]
    done = subprocess.run(tool + [path], capture_output=True)
    return done.stdout, done.returncode == 0 and done.stderr == b""


def run(d, *args, **kw):
    return subprocess.run([BINARY, "-q", *args], cwd=d, capture_output=True, **kw)


def genome(seed, records, length):
    rng = random.Random(seed)
    text = b""
    for i in range(records):
        seq = bytes(rng.choice(b"ACGT") for _ in range(length))
        text += b">hg18_chr%d_%d_%d_+\n" % (i + 1, 1000 * i, 1000 * i + length)
        text += b"".join(seq[at:at + 60] + b"\n" for at in range(0, len(seq), 60))
    return text


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


def same_as_plain(d):
    """Every packed output against the plain one, at two thread counts."""
    for threads in ("1", "3"):
        for bed in ("nobed", "bed"):
            plain = run(d, "-t", threads, "--summary", "plain.sum", "m.fa", "g.fa", "plain.out",
                        "1", "rc", bed)
            check(plain.returncode == 0, "plain run %s %s: %r" % (threads, bed, plain.stderr))
            want, want_sum = read(d, "plain.out"), read(d, "plain.sum")
            check(len(want) > 200000, "the plain run writes many blocks' worth")
            for suffix in (".gz", ".bgz", ".zst"):
                out, summary = "o" + suffix, "s" + suffix
                done = run(d, "-t", threads, "--summary", summary, "m.fa", "g.fa", out, "1", "rc",
                           bed)
                what = "%s -t %s %s" % (out, threads, bed)
                check(done.returncode == 0 and done.stderr == b"", what + ": %r" % done.stderr)
                got, clean = decompress(os.path.join(d, out))
                check(clean and got == want, what + " decompressed\n" + diff("records", want, got))
                got, clean = decompress(os.path.join(d, summary))
                check(clean and got == want_sum, what + " summary\n" + diff("summary", want_sum,
                                                                              got))
                raw = read(d, out)
                if suffix == ".zst":
                    check(raw[:4] == b"\x28\xb5\x2f\xfd", what + ": zstd magic")
                else:
                    # gzip members with the BGZF extra field, and bgzip's end block.
                    check(raw[:4] == b"\x1f\x8b\x08\x04" and raw[12:14] == b"BC",
                          what + ": BGZF header")
                    check(subprocess.run(["bgzip", "-t", out], cwd=d).returncode == 0,
                          what + ": bgzip -t")
                    check(raw.endswith(BGZF_END), what + ": end block")
                    check(raw.count(b"\x1f\x8b\x08\x04") > 3, what + ": several blocks")
    # Standard output is never packed.
    run(d, "m.fa", "g.fa", "plain.out", "1", "rc", "nobed")
    done = run(d, "m.fa", "g.fa", "-", "1", "rc", "nobed")
    check(done.stdout == read(d, "plain.out"), "standard output stays plain")


def empty_outputs(d):
    write(d, "g1.fa", b">x\nA\n")
    for suffix in (".gz", ".zst"):
        done = run(d, "m.fa", "g1.fa", "e" + suffix, "0", "norc", "nobed")
        got, clean = decompress(os.path.join(d, "e" + suffix))
        check(done.returncode == 0 and clean and got == b"", "no site into " + suffix)


def tabix(d):
    """The BED output as tabix reads it."""
    # One motif on one strand of one record: the records come out in order.
    rng = random.Random(3)
    seq = bytes(rng.choice(b"ACGT") for _ in range(50000))
    write(d, "one.fa", b">hg18_chr7_5000_55000_+\n" + seq + b"\n")
    write(d, "one_m.fa", b">m\nACGTA\n")
    done = run(d, "one_m.fa", "one.fa", "sorted.bed.gz", "0", "norc", "bed")
    check(done.returncode == 0, "sorted run: %r" % done.stderr)
    ix = subprocess.run(["tabix", "-p", "bed", "sorted.bed.gz"], cwd=d, capture_output=True)
    check(ix.returncode == 0 and ix.stderr == b"", "tabix on the output: %r" % ix.stderr)
    bed, _ = decompress(os.path.join(d, "sorted.bed.gz"))
    lo, hi = 20000, 30000
    want = b"".join(line + b"\n" for line in bed.splitlines()
                    if int(line.split(b"\t")[2]) > lo and int(line.split(b"\t")[1]) < hi)
    got = subprocess.run(["tabix", "sorted.bed.gz", "chr7:%d-%d" % (lo + 1, hi)], cwd=d,
                         capture_output=True).stdout
    check(want and got == want, "tabix's region\n" + diff("region", want, got))
    # Any output, sorted: zcat | sort | bgzip, as a user does; the sorted
    # records equal to the plain run's.
    done = run(d, "m.fa", "g.fa", "all.bed.gz", "1", "rc", "bed")
    sort = subprocess.run("gzip -dc all.bed.gz | LC_ALL=C sort -k1,1 -k2,2n | bgzip > all.s.bed.gz"
                          " && tabix -p bed all.s.bed.gz && tabix all.s.bed.gz chr2 | wc -l",
                          shell=True, cwd=d, capture_output=True)
    plain, _ = decompress(os.path.join(d, "all.bed.gz"))
    chr2 = sum(1 for line in plain.splitlines() if line.startswith(b"chr2\t"))
    check(sort.returncode == 0 and int(sort.stdout) == chr2 and chr2 > 0,
          "tabix on the sorted BED: %r" % sort.stderr)
    # A gzip file of the same records is no BGZF: tabix refuses it, so the
    # index above is no accident.
    subprocess.run("gzip -dc sorted.bed.gz | gzip > plain.bed.gz", shell=True, cwd=d)
    ix = subprocess.run(["tabix", "-f", "-p", "bed", "plain.bed.gz"], cwd=d, capture_output=True)
    check(ix.returncode != 0, "tabix takes a plain gzip file")


def failed_writes(d):
    want = read(d, "big.out")
    for suffix in (".gz", ".zst"):
        run(d, "m.fa", "big.fa", "whole" + suffix, "1", "rc", "nobed")
        size = os.path.getsize(os.path.join(d, "whole" + suffix))
        for threads in ("1", "3"):
            # Past the first block, or within it (then the file ends up
            # holding its empty end block alone).
            for limit in (size // 2, 500):
                out = "cut" + suffix
                if os.path.exists(os.path.join(d, out)):
                    os.remove(os.path.join(d, out))
                done = subprocess.run(
                    [BINARY, "-q", "-t", threads, "m.fa", "big.fa", out, "1", "rc", "nobed"],
                    cwd=d, capture_output=True,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                what = "%s -t %s limit %d" % (out, threads, limit)
                check(done.returncode == 2 and done.stderr ==
                      b"ortanik: cannot write output file '" + out.encode() +
                      b"': File too large\n", what + ": %r" % done.stderr)
                got, clean = decompress(os.path.join(d, out))
                check(clean, what + ": the cut file decompresses without a fault")
                check((len(got) > 0 if limit > 500 else got == b"") and
                      (got == b"" or got.endswith(b"\n")) and want.startswith(got),
                      what + ": whole lines, a prefix of the full run (%d bytes)" % len(got))
                check(os.path.getsize(os.path.join(d, out)) <= limit, what + ": size")


def signals(d):
    want = read(d, "big.out")
    for sig in (signal.SIGINT, signal.SIGTERM):
        for suffix in (".gz", ".zst"):
            landed = 0
            for delay in (0.02, 0.06, 0.12, 0.2):
                out = "sig" + suffix
                if os.path.exists(os.path.join(d, out)):
                    os.remove(os.path.join(d, out))
                proc = subprocess.Popen([BINARY, "-q", "-t", "2", "m.fa", "big.fa", out, "1",
                                         "rc", "nobed"], cwd=d, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                proc.send_signal(sig)
                status = proc.wait(timeout=60)
                what = "%s %s after %.2fs" % (out, sig.name, delay)
                if status == 0:
                    continue  # done before the signal: nothing to tell
                landed += 1
                check(status == -sig, what + ": status %d" % status)
                # Before the output is made, or before its first block, there
                # is no block, and none torn.
                path = os.path.join(d, out)
                if not os.path.exists(path) or os.path.getsize(path) == 0:
                    continue
                got, clean = decompress(path)
                check(clean, what + ": no torn block")
                if suffix == ".gz":
                    # The run ended the file too: htslib finds its end block.
                    check(read(d, out).endswith(BGZF_END), what + ": the end block")
                check((got == b"" or got.endswith(b"\n")) and want.startswith(got),
                      what + ": whole lines, a prefix of the full run's")
            check(landed > 0, "%s %s: no signal landed during a run" % (suffix, sig.name))


def links_and_modes(d):
    os.makedirs(os.path.join(d, "res"), exist_ok=True)
    target = os.path.join(d, "res", "t.bed.gz")
    write(d, "res/t.bed.gz", b"")
    os.chmod(target, 0o640)
    link = os.path.join(d, "l.bed.gz")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink("res/t.bed.gz", link)
    done = run(d, "m.fa", "g.fa", "l.bed.gz", "1", "rc", "bed")
    check(done.returncode == 0, "link run: %r" % done.stderr)
    check(os.path.islink(link) and os.readlink(link) == "res/t.bed.gz", "the link stays")
    check(stat.S_IMODE(os.stat(target).st_mode) == 0o640, "the mode stays")
    run(d, "m.fa", "g.fa", "plain.bed", "1", "rc", "bed")
    got, clean = decompress(target)
    check(clean and got == read(d, "plain.bed"), "the target holds the BED records")
    check(sorted(os.listdir(os.path.join(d, "res"))) == ["t.bed.gz"], "no other file")


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return 77
    d = fresh_dir("packed")
    write(d, "m.fa", b">a\nACGTG\n>b\nGGATCC\n")
    write(d, "g.fa", genome(1, 12, 30000))
    write(d, "big.fa", genome(2, 40, 200000))
    same_as_plain(d)
    empty_outputs(d)
    tabix(d)
    run(d, "m.fa", "big.fa", "big.out", "1", "rc", "nobed")
    failed_writes(d)
    signals(d)
    links_and_modes(d)
    if failures:
        print("%d failures; files kept in %s" % (len(failures), d))
        return 1
    shutil.rmtree(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
