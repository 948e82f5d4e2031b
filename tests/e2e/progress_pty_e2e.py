#!/usr/bin/env python3
"""The progress line on a terminal and into a pipe, with a pseudo-terminal
(the pty module) as the terminal.

The input is one long record in a bzip2 file of many streams, slow enough to
decode that the run takes a few seconds. On a terminal the progress line is
rewritten during the record, at most four times a second, with the sites
found so far in it and the share of the compressed bytes read; with the
input on a pipe (size unknown) the bytes read instead. Each line covers the
one before it. Into a pipe the console is byte for byte that of a run without the
rewrites: the log lines and one progress line per record.

Usage: progress_pty_e2e.py BINARY
"""
import bz2
import os
import pty
import random
import re
import select
import shutil
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

failures = []
LIVE = re.compile(rb"\r\[TIME\] (\d+) sites found in (\d+) sequences"
                  rb"(?:, (\d+) found in this record, (?:(\d+)% read|([\d.]+ [kMGTP]?B) read))? *")


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run_on_pty(command, cwd, terminal, stdin=None):
    """Runs `command` with `terminal` ("stdout" or "stderr") on a pseudo-terminal
    (raw, so that no newline becomes CR LF) and the other stream into a pipe.
    Returns status, masked terminal bytes, the piped bytes and the seconds taken."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[terminal] = slave
    start = time.monotonic()
    p = subprocess.Popen(command, cwd=cwd, stdin=stdin, **streams)
    os.close(slave)
    other = p.stderr if terminal == "stdout" else p.stdout
    got = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the child has closed the terminal
            break
        if not data:
            break
        got += data
    piped = other.read()
    status = p.wait(timeout=120)
    os.close(master)
    return status, mask(got), piped, time.monotonic() - start


def run_on_pipes(command, cwd):
    p = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return p.returncode, mask(p.stdout), mask(p.stderr)


def make_input(work):
    """One record of 16 bzip2 streams of the same 5 MB of bases (~80 MB)."""
    rng = random.Random(3)
    bases = rng.randbytes(5_000_000).translate(bytes(b"ACGT"[i % 4] for i in range(256)))
    block = b"".join(bases[at:at + 100000] + b"\n" for at in range(0, len(bases), 100000))
    part = bz2.compress(block, 1)
    with open(os.path.join(work, "slow.fa.bz2"), "wb") as f:
        f.write(bz2.compress(b">one long record\n", 1))
        for _ in range(16):
            f.write(part)
    with open(os.path.join(work, "m.fa"), "w") as f:
        f.write(">g\nGACGCAAGGTTCAG\n")


def live_lines(console):
    """The live lines: every progress line but the last before each newline."""
    lines = []
    for segment in console.split(b"\n"):
        found = list(LIVE.finditer(segment))
        lines += found[:-1]
    return lines


def without_live(console):
    """The console without its live lines, the progress line after them
    without the spaces that cover them."""
    def plain(segment):
        found = list(LIVE.finditer(segment))
        if not found:
            return segment
        last = found[-1].group(0).rstrip(b" ")
        return last + b" " * 13
    return b"\n".join(plain(seg) for seg in console.split(b"\n"))


def check_live(console, seconds, what, share):
    lives = live_lines(console)
    check(len(lives) >= 2, "%s: %d live lines in %.1f s" % (what, len(lives), seconds))
    check(len(lives) <= 4 * seconds + 1,
          "%s: %d live lines in %.1f s, more than four a second" % (what, len(lives), seconds))
    found = [int(m.group(3)) for m in lives if m.group(3) is not None]
    check(len(found) == len(lives), "%s: a live line without the record's sites" % what)
    check(found == sorted(found) and found and found[-1] > 0,
          "%s: sites found in the record %r" % (what, found))
    shares = [int(m.group(4)) for m in lives if m.group(4) is not None]
    read = [m.group(5) for m in lives if m.group(5) is not None]
    if share:
        check(len(shares) == len(lives), "%s: a live line without its share" % what)
        check(shares == sorted(shares) and all(0 <= s <= 100 for s in shares),
              "%s: shares %r" % (what, shares))
    else:
        check(not shares, "%s: a share %r with the size unknown" % (what, shares))
        check(len(read) == len(lives) and read[-1].endswith(b"MB"),
              "%s: the bytes read %r" % (what, read))
    # Each line covers the one before it, the progress line after them too.
    for segment in console.split(b"\n"):
        lines = [m.group(0) for m in LIVE.finditer(segment)]
        widths = [len(line) for line in lines]
        check(widths == sorted(widths), "%s: a line shorter than the one before it: %r"
              % (what, lines))


def main():
    binary = os.path.abspath(sys.argv[1])
    work = fresh_dir("progress")
    make_input(work)
    args = ["m.fa", "slow.fa.bz2", "out.txt", "2", "rc", "nobed"]

    # Into pipes: today's console, exactly.
    status, pipe_console, pipe_err = run_on_pipes([binary] + args, work)
    records = open(os.path.join(work, "out.txt"), "rb").read()
    sites = records.count(b"\n")
    want = (b"[TIME] 1 motifs loaded from m.fa\n"
            b"[TIME] %d motifs after expanding (mismatch/reverse-complement)\n"
            b"\r[TIME] %d sites found in 1 sequences             \n"
            b"[TIME] Done\n") % (
                int(re.search(rb"(\d+) motifs after", pipe_console).group(1)), sites)
    check(status == 0 and pipe_err == b"", "pipes: status %d, stderr %r" % (status, pipe_err))
    if pipe_console != want:
        check(False, "pipes: console\n" + diff("console", want, pipe_console))

    # The log on standard output, a terminal; and with the records on standard
    # output, the log on standard error, a terminal, with one and four threads.
    runs = [
        ("log on a terminal", [binary] + args, "stdout", None, True),
        ("standard error a terminal", [binary, "m.fa", "slow.fa.bz2", "-", "2", "rc", "nobed"],
         "stderr", None, True),
        ("standard error a terminal, -t 4",
         [binary, "-t", "4", "m.fa", "slow.fa.bz2", "-", "2", "rc", "nobed"], "stderr", None, True),
    ]
    for what, command, terminal, stdin, share in runs:
        status, console, piped, seconds = run_on_pty(command, work, terminal, stdin)
        check(status == 0, "%s: status %d" % (what, status))
        check_live(console, seconds, what, share)
        if terminal == "stdout":
            check(open(os.path.join(work, "out.txt"), "rb").read() == records,
                  "%s: other records" % what)
        else:
            check(piped == records, "%s: other records on standard output" % what)
        # Without its live lines the console is that of the pipes.
        if without_live(console) != pipe_console:
            check(False, "%s: console without live lines\n%s"
                  % (what, diff("console", pipe_console, without_live(console))))

    # The input on a pipe: no size, no share, but the line still moves.
    with open(os.path.join(work, "slow.fa.bz2"), "rb") as data:
        feeder = subprocess.Popen(["cat"], stdin=data, stdout=subprocess.PIPE)
        status, console, piped, seconds = run_on_pty(
            [binary, "m.fa", "-", "-", "2", "rc", "nobed"], work, "stderr", feeder.stdout)
        feeder.stdout.close()
        feeder.wait()
    check(status == 0 and piped == records, "input on a pipe: status %d" % status)
    check_live(console, seconds, "input on a pipe", False)

    if failures:
        print("%d failed; inputs kept in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work)
    print("live progress on a terminal, today's console into pipes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
