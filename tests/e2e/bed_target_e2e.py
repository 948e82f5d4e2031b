#!/usr/bin/env python3
"""BED output only into a regular file: with bed, an output path (or its
outfile.bed) that is a device, FIFO or socket after links is refused with
status 2 before anything is written, and the node is left as it was. Without
bed such a node is written to as before. A BED file that cannot be written
whole is removed and the output keeps its tabular records.

Device nodes are made with mknod in the test's own directory; where mknod is
not permitted those rows are skipped (and the test is skipped when nothing
else ran, which does not happen: FIFOs and sockets need no privilege).

Usage: bed_target_e2e.py ORTANIK
"""
import os
import re
import resource
import signal
import shutil
import socket
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir, mask  # noqa: E402

MOTIFS = b">m\nACG\n"
SEQS = b">hg18_chr1_100_200_+\nACGACGACG\n"
TABULAR = (b"hg18_chr1_100_200_+\t0\tm,ACG\tACG\n"
           b"hg18_chr1_100_200_+\t3\tm,ACG\tACG\n"
           b"hg18_chr1_100_200_+\t6\tm,ACG\tACG\n")
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
        print("FAIL: " + text)


def state(root):
    """Every entry under root as the kernel sees it, links not followed."""
    found = {}
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        st = os.lstat(path)
        entry = (stat.S_IFMT(st.st_mode), st.st_rdev, st.st_ino)
        if stat.S_ISLNK(st.st_mode):
            entry += (os.readlink(path),)
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                entry += (f.read(),)
        found[name] = entry
    return found


def run(binary, cwd, args, **kw):
    p = subprocess.run([binary] + args, cwd=cwd, capture_output=True, timeout=60, **kw)
    return p.returncode, mask(p.stdout), p.stderr


def make_device(path):
    """A character device like /dev/null; False where mknod is not permitted."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        return True
    except PermissionError:
        return False


def main():
    binary = os.path.abspath(sys.argv[1])
    skipped = []
    ran = 0
    base = fresh_dir("bed-target")

    def fresh(name):
        d = os.path.join(base, name)
        os.mkdir(d)
        for f, data in (("m.fa", MOTIFS), ("s.fa", SEQS)):
            with open(os.path.join(d, f), "wb") as out:
                out.write(data)
        return d

    # (row name, how to make the node(s), output argument, refused path shown)
    sockets = []

    def bind_socket(path):
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        sockets.append(s)
        return True

    rows = [
        ("device", lambda d: make_device(os.path.join(d, "null")), "null",
         "BED output to 'null'"),
        ("link to device", lambda d: make_device(os.path.join(d, "null")) and
         os.symlink("null", os.path.join(d, "out")) is None, "out", "BED output to 'out'"),
        ("link to /dev/null", lambda d: os.symlink("/dev/null", os.path.join(d, "out")) is None,
         "out", "BED output to 'out'"),
        # (A link to /dev/stdout is standard output's own file, written as '-':
        # outputs_e2e.py.)
        ("FIFO", lambda d: os.mkfifo(os.path.join(d, "out")) is None, "out",
         "BED output to 'out'"),
        ("socket", lambda d: bind_socket(os.path.join(d, "out")), "out", "BED output to 'out'"),
        ("intermediate FIFO", lambda d: os.mkfifo(os.path.join(d, "out.txt.bed")) is None,
         "out.txt", "BED file 'out.txt.bed'"),
        ("intermediate device", lambda d: make_device(os.path.join(d, "out.txt.bed")),
         "out.txt", "BED file 'out.txt.bed'"),
    ]
    for i, (name, make, out, shown) in enumerate(rows):
        d = fresh("refused-%d" % i)
        if not make(d):
            skipped.append(name)
            continue
        ran += 1
        before = state(d)
        got = run(binary, d, ["m.fa", "s.fa", out, "0", "norc", "bed"])
        want = (2, b"", b"ortanik: cannot write %s: not a regular file\n" % shown.encode())
        check(got == want, "%s: got %r, expected %r" % (name, got, want))
        check(state(d) == before, "%s: the directory changed: %r -> %r" % (name, before, state(d)))
    for s in sockets:
        s.close()

    # Without bed a device node or a FIFO is written to, as before.
    d = fresh("nobed-device")
    if make_device(os.path.join(d, "null")):
        ran += 1
        before = state(d)
        got = run(binary, d, ["m.fa", "s.fa", "null", "0", "norc", "nobed"])
        check(got[0] == 0 and got[2] == b"", "nobed device: %r" % (got,))
        check(state(d) == before, "nobed device: the directory changed")
    else:
        skipped.append("nobed device")
    d = fresh("nobed-fifo")
    fifo = os.path.join(d, "out")
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
    reader.start()
    got = run(binary, d, ["m.fa", "s.fa", "out", "0", "norc", "nobed"])
    reader.join(60)
    ran += 1
    check(got[0] == 0 and got[2] == b"", "nobed FIFO: %r" % (got,))
    check(received == [TABULAR], "nobed FIFO: the reader got %r" % (received,))

    # A BED file that cannot be written whole (here: past a file size limit
    # that the tabular records stay under) is removed; the output keeps its
    # tabular records. SIGXFSZ is ignored so that the write fails instead.
    d = fresh("bed-write-fails")
    old = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    try:
        got = run(binary, d, ["m.fa", "s.fa", "out.txt", "0", "norc", "bed"], restore_signals=False,
                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (len(TABULAR),) * 2))
    finally:
        signal.signal(signal.SIGXFSZ, old)
    ran += 1
    # The BED records go to a new file beside the output, renamed over it on success.
    check(got[0] == 2 and re.fullmatch(rb"ortanik: cannot write BED file '\./\.ortanik(?:\.\w{6})?': "
                                       rb"File too large\n", got[2]),
          "BED write fails: %r" % (got,))
    check(got[1].endswith(b"[TIME] creating BED format output...\n"), "BED write fails: %r" % (got[1],))
    check(sorted(os.listdir(d)) == ["m.fa", "out.txt", "s.fa"], "BED write fails: %r" % os.listdir(d))
    with open(os.path.join(d, "out.txt"), "rb") as f:
        check(f.read() == TABULAR, "BED write fails: out.txt lost its tabular records")

    if skipped:
        print("skipped (mknod not permitted): " + ", ".join(skipped))
    if failures:
        print("kept: " + base)
        return 1
    shutil.rmtree(base)
    return 0 if ran else 77


if __name__ == "__main__":
    sys.exit(main())
