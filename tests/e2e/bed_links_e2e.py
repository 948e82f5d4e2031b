#!/usr/bin/env python3
"""The BED step with links around the output: outfile.bed a link to the output, a hard
link to it, a link elsewhere; the output a link (to outfile.bed, to a file elsewhere,
dangling); a link to /dev/stdout. In each, the file the output path reaches ends up
holding the BED records, no other file changes, no link is replaced, and no site is
lost. Also: the output's mode is kept, a stale outfile.bed is removed, a malformed id
replaces a link at outfile.bed but not its target, an output name too long to take
".bed" still converts, and SIGINT during the step leaves
no new file; the owner is kept, SIGKILL leaves no hidden file, and a directory that
cannot be written to takes the records through TMPDIR.

Usage: bed_links_e2e.py BINARY
"""
import os
import signal
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir, runnable_copy, snapshot  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MOTIFS = b">m\nACG\n"
SEQ = b">hg18_chr1_100_200_+\nACGTACG\n>hg18_chr2_10_20_-\nTTACGT\n"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)




def run(cwd, out, bed="bed", seq="s.fa", stdout=subprocess.PIPE):
    return subprocess.run([BINARY, "-q", "m.fa", seq, out, "0", "rc", bed], cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=120)


def fresh(name):
    d = os.path.join(TOP, name)
    os.makedirs(os.path.join(d, "w"))
    for f, data in (("m.fa", MOTIFS), ("s.fa", SEQ)):
        with open(os.path.join(d, "w", f), "wb") as fh:
            fh.write(data)
    return d


def expect_run(name, setup, out, resolved, stdout_file=None, other_names=()):
    """Runs in <name>/w after `setup(d)`, and checks that only `resolved` (relative to
    <name>) changed, to the BED records, and that the run succeeded. `other_names` are
    other names of the output file, which the search writes through."""
    d = fresh(name)
    setup(d)
    before = snapshot(d, modes=True)
    if stdout_file:
        with open(os.path.join(d, stdout_file), "wb") as f:
            got = run(os.path.join(d, "w"), out, stdout=f)
    else:
        got = run(os.path.join(d, "w"), out)
    check(got.returncode == 0 and got.stderr == b"",
          "%s: status %d, stderr %r" % (name, got.returncode, got.stderr))
    after = snapshot(d, modes=True)
    for path in sorted(set(before) | set(after)):
        if path == resolved or path in other_names:
            continue
        check(before.get(path) == after.get(path),
              "%s: %s changed: %r -> %r" % (name, path, before.get(path), after.get(path)))
    got_entry = after.get(resolved)
    check(got_entry is not None and got_entry[0] == "file" and got_entry[1] == WANT_BED,
          "%s: %s holds %r, want the BED records" % (name, resolved, got_entry))
    return d, before, after


def link_cases():
    def bed_links_to_out(d):
        os.symlink("out.txt", os.path.join(d, "w", "out.txt.bed"))
    expect_run("bed-symlink-to-out", bed_links_to_out, "out.txt", "w/out.txt")

    def out_links_to_bed(d):
        with open(os.path.join(d, "w", "sites.txt"), "wb") as f:
            f.write(b"earlier\n")
        os.symlink("sites.txt", os.path.join(d, "w", "sites.txt.bed"))
    # For a genome browser: sites.txt.bed -> sites.txt, the output sites.txt.bed.
    expect_run("out-is-bed-link", out_links_to_bed, "sites.txt.bed", "w/sites.txt")

    def hard_link(d):
        with open(os.path.join(d, "w", "out.txt"), "wb") as f:
            f.write(b"earlier\n")
        os.link(os.path.join(d, "w", "out.txt"), os.path.join(d, "w", "out.txt.bed"))
    # The other name keeps the file the search wrote: the tabular records.
    d, before, after = expect_run("bed-hard-link", hard_link, "out.txt", "w/out.txt",
                                  other_names=("w/out.txt.bed",))
    check(after["w/out.txt.bed"][1] == WANT_TAB,
          "bed-hard-link: the other name holds %r" % (after["w/out.txt.bed"],))

    def bed_links_elsewhere(d):
        os.mkdir(os.path.join(d, "other"))
        with open(os.path.join(d, "other", "keep.txt"), "wb") as f:
            f.write(b"not to be written\n")
        os.symlink("../other/keep.txt", os.path.join(d, "w", "out.txt.bed"))
    expect_run("bed-links-elsewhere", bed_links_elsewhere, "out.txt", "w/out.txt")

    def out_links_elsewhere(d):
        os.mkdir(os.path.join(d, "results"))
        with open(os.path.join(d, "results", "sites.txt"), "wb") as f:
            f.write(b"earlier\n")
        os.symlink("../results/sites.txt", os.path.join(d, "w", "out.txt"))
    expect_run("out-links-elsewhere", out_links_elsewhere, "out.txt", "results/sites.txt")

    def out_dangles(d):
        os.mkdir(os.path.join(d, "results"))
        os.symlink("../results/new.txt", os.path.join(d, "w", "out.txt"))
    expect_run("out-dangling-link", out_dangles, "out.txt", "results/new.txt")

    def dev_stdout(d):
        os.mkdir(os.path.join(d, "w", "links"))
        os.symlink("/dev/stdout", os.path.join(d, "w", "links", "out"))
    # The records reach the file that standard output is; /dev/stdout stays a link.
    dev_before = os.lstat("/dev/stdout")
    expect_run("dev-stdout-link", dev_stdout, "links/out", "f", stdout_file="f")
    dev_after = os.lstat("/dev/stdout")
    check(stat.S_ISLNK(dev_after.st_mode) == stat.S_ISLNK(dev_before.st_mode)
          and dev_after.st_ino == dev_before.st_ino, "/dev/stdout changed")


def mode_and_stale():
    def private(d):
        path = os.path.join(d, "w", "out.txt")
        with open(path, "wb") as f:
            f.write(b"earlier\n")
        os.chmod(path, 0o600)
    d, _, after = expect_run("mode-0600", private, "out.txt", "w/out.txt")
    check(after["w/out.txt"][2] == 0o600, "mode-0600: mode %o" % after["w/out.txt"][2])

    old = os.umask(0o022)
    try:
        def group_writable(d):
            path = os.path.join(d, "w", "out.txt")
            with open(path, "wb") as f:
                f.write(b"earlier\n")
            os.chmod(path, 0o664)
        d, _, after = expect_run("mode-0664", group_writable, "out.txt", "w/out.txt")
        check(after["w/out.txt"][2] == 0o664, "mode-0664: mode %o" % after["w/out.txt"][2])
    finally:
        os.umask(old)

    # A stale regular outfile.bed is removed, as the rename of earlier versions removed it.
    d = fresh("stale-bed")
    with open(os.path.join(d, "w", "out.txt.bed"), "wb") as f:
        f.write(b"from an earlier run\n")
    got = run(os.path.join(d, "w"), "out.txt")
    check(got.returncode == 0, "stale-bed: status %d" % got.returncode)
    check(sorted(os.listdir(os.path.join(d, "w"))) == ["m.fa", "out.txt", "s.fa"],
          "stale-bed: %r" % sorted(os.listdir(os.path.join(d, "w"))))


def long_name():
    """An output name of 253 bytes: outfile.bed is too long a name, and is never needed."""
    d = fresh("long-name")
    w = os.path.join(d, "w")
    got = run(w, "o" * 253)
    check(got.returncode == 0 and got.stderr == b"", "long-name: %d %r" % (got.returncode, got.stderr))
    with open(os.path.join(w, "o" * 253), "rb") as f:
        check(f.read() == WANT_BED, "long-name: the BED records")


def hard_link_elsewhere():
    """outfile.bed a hard link to a file that is not the output: a name someone made, left."""
    def setup(d):
        with open(os.path.join(d, "keep.txt"), "wb") as f:
            f.write(b"kept\n")
        os.link(os.path.join(d, "keep.txt"), os.path.join(d, "w", "out.txt.bed"))
    expect_run("bed-hard-link-elsewhere", setup, "out.txt", "w/out.txt")


def malformed_id():
    """The records made before a malformed id are moved to outfile.bed: a link there is
    replaced, its target is not written; the output keeps its tabular records."""
    d = fresh("malformed-link")
    w = os.path.join(d, "w")
    with open(os.path.join(w, "bad.fa"), "wb") as f:
        f.write(SEQ + b">bad_1_2\nACG\n")
    with open(os.path.join(d, "keep.txt"), "wb") as f:
        f.write(b"not to be written\n")
    os.symlink("../keep.txt", os.path.join(w, "out.txt.bed"))
    got = run(w, "out.txt", seq="bad.fa")
    check(got.returncode == 2, "malformed-link: status %d" % got.returncode)
    after = snapshot(d, modes=True)
    check(after["keep.txt"][1] == b"not to be written\n", "malformed-link: the target changed")
    check(after["w/out.txt.bed"][0] == "file" and after["w/out.txt.bed"][1] == WANT_BED,
          "malformed-link: out.txt.bed is %r" % (after["w/out.txt.bed"],))
    check(after["w/out.txt"][1].count(b"\n") == WANT_TAB.count(b"\n") + 1,
          "malformed-link: the tabular records")
    check(not [n for n in os.listdir(w) if n.startswith(".ortanik")], "malformed-link: a file left")


def interrupted():
    """SIGINT, SIGTERM and SIGHUP during the BED step remove its new file, and the run
    ends by the signal; the output keeps its whole tabular records."""
    d = fresh("interrupted")
    w = os.path.join(d, "w")
    with open(os.path.join(w, "big.fa"), "wb") as f:
        f.write(b">hg18_chr1_0_1000000_+\n" + b"ACGT" * 250000 + b"\n")
    with open(os.path.join(w, "a.fa"), "wb") as f:
        f.write(b">a\nA\n")
    want = None
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        caught = False
        for attempt in range(5):
            for name in os.listdir(w):
                if name.startswith("out") or name.startswith(".ortanik"):
                    os.remove(os.path.join(w, name))
            proc = subprocess.Popen([BINARY, "-q", "a.fa", "big.fa", "out.txt", "1", "norc", "bed"],
                                    cwd=w, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                if any(n.startswith(".ortanik") for n in os.listdir(w)):
                    proc.send_signal(sig)
                    caught = True
                    break
                time.sleep(0.002)
            status = proc.wait(timeout=60)
            if caught:
                break
        if not caught:
            print("note: the BED step ended before %s could be sent" % sig.name)
            continue
        check(status == -sig, "%s: status %d" % (sig.name, status))
        left = sorted(os.listdir(w))
        check(left == ["a.fa", "big.fa", "m.fa", "out.txt", "s.fa"], "%s: %r" % (sig.name, left))
        with open(os.path.join(w, "out.txt"), "rb") as f:
            out = f.read()
        if want is None:
            want = out
        check(out == want and out.count(b"\n") == 1000000,
              "%s: the tabular records are not whole" % sig.name)


def as_user(uid):
    """preexec_fn that runs the child as `uid` (the test runs as root)."""
    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def owner_and_leftovers():
    """The replaced file keeps its owner and group (as root, on a file of uid 12345);
    SIGKILL during the step leaves no hidden file (the new file has no name until it
    replaces the output); in a directory the run cannot write to, the records are made
    in TMPDIR and copied into the output, which keeps its inode."""
    other = 12345
    root = os.geteuid() == 0
    if root:
        d = fresh("owner")
        path = os.path.join(d, "w", "out.txt")
        with open(path, "wb") as f:
            f.write(b"earlier\n")
        os.chown(path, other, other)
        os.chmod(path, 0o640)
        got = run(os.path.join(d, "w"), "out.txt")
        st = os.stat(path)
        check(got.returncode == 0 and (st.st_uid, st.st_gid) == (other, other)
              and stat.S_IMODE(st.st_mode) == 0o640,
              "owner: status %d, owner %d:%d mode %o" % (got.returncode, st.st_uid, st.st_gid,
                                                          stat.S_IMODE(st.st_mode)))
        with open(path, "rb") as f:
            check(f.read() == WANT_BED, "owner: the BED records")
    else:
        print("note: not root, the owner case is skipped")

    d = fresh("killed")
    w = os.path.join(d, "w")
    with open(os.path.join(w, "big.fa"), "wb") as f:
        f.write(b">hg18_chr1_0_1000000_+\n" + b"ACGT" * 100000 + b"\n")
    with open(os.path.join(w, "a.fa"), "wb") as f:
        f.write(b">a\nA\n")
    left = 0
    killed = 0
    for attempt in range(8):
        proc = subprocess.Popen([BINARY, "a.fa", "big.fa", "out.txt", "1", "norc", "bed"],
                                cwd=w, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # Killed once the BED step has begun, at a different point of it each time.
        line = b""
        while b"creating BED" not in line:
            line = proc.stdout.readline()
            if not line:
                break
        time.sleep(0.004 * attempt)
        proc.kill()
        proc.wait(timeout=60)
        proc.stdout.close()
        killed += proc.returncode == -signal.SIGKILL
        left += len([n for n in os.listdir(w) if n.startswith(".ortanik")])
        for n in os.listdir(w):
            if n.startswith(".ortanik"):
                os.remove(os.path.join(w, n))
    check(killed > 0 and left == 0, "SIGKILL in the BED step: %d of %d runs killed, %d files left"
          % (killed, 8, left))

    # A directory the run cannot write to, the output writable in it.
    d = fresh("read-only-dir")
    for up in (TOP, d):
        os.chmod(up, 0o755)
    w = os.path.join(d, "w")
    tmp = os.path.join(d, "tmp")
    os.mkdir(tmp)
    os.chmod(tmp, 0o777)
    path = os.path.join(w, "out.txt")
    with open(path, "wb") as f:
        f.write(b"earlier\n")
    os.chmod(path, 0o666)
    with open(os.path.join(w, "bad.fa"), "wb") as f:
        f.write(SEQ + b">bad_1_2\nACG\n")
    for name in ("m.fa", "s.fa", "bad.fa"):
        os.chmod(os.path.join(w, name), 0o644)
    os.chmod(w, 0o555)
    before = os.stat(path).st_ino
    env = dict(os.environ, TMPDIR=tmp)
    extra = {"preexec_fn": as_user(other)} if root else {}
    try:
        binary = runnable_copy(BINARY, d) if root else BINARY
        got = subprocess.run([binary, "-q", "m.fa", "s.fa", "out.txt", "0", "rc", "bed"], cwd=w,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=120, **extra)
        with open(path, "rb") as f:
            check(got.returncode == 0 and got.stderr == b"" and f.read() == WANT_BED,
                  "read-only dir: status %d, %r" % (got.returncode, got.stderr))
        check(os.stat(path).st_ino == before, "read-only dir: the output is the same file")
        check(os.listdir(tmp) == [] and sorted(os.listdir(w)) == ["bad.fa", "m.fa", "out.txt",
                                                                   "s.fa"],
              "read-only dir: files left: %r %r" % (os.listdir(tmp), os.listdir(w)))
        # A malformed id: outfile.bed cannot be made there; the tabular records stay.
        got = subprocess.run([binary, "-q", "m.fa", "bad.fa", "out.txt", "0", "rc", "bed"],
                             cwd=w, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=120, **extra)
        with open(path, "rb") as f:
            out = f.read()
        check(got.returncode == 2 and got.stderr.endswith(
            b"ortanik: cannot create BED file 'out.txt.bed': Permission denied\n")
              and out.count(b"\n") == WANT_TAB.count(b"\n") + 1 and os.listdir(tmp) == [],
              "read-only dir, malformed id: %d %r %r" % (got.returncode, got.stderr, out))
    finally:
        os.chmod(w, 0o755)


TOP = fresh_dir("bed-links")
try:
    plain = fresh("plain")
    got = run(os.path.join(plain, "w"), "out.txt", bed="nobed")
    with open(os.path.join(plain, "w", "out.txt"), "rb") as f:
        WANT_TAB = f.read()
    got = run(os.path.join(plain, "w"), "out.txt")
    with open(os.path.join(plain, "w", "out.txt"), "rb") as f:
        WANT_BED = f.read()
    check(got.returncode == 0 and WANT_BED.count(b"\n") == WANT_TAB.count(b"\n") == 5
          and WANT_BED != WANT_TAB, "plain run: %r %r" % (WANT_TAB, WANT_BED))
    link_cases()
    mode_and_stale()
    long_name()
    hard_link_elsewhere()
    malformed_id()
    interrupted()
    owner_and_leftovers()
finally:
    if failures:
        print("directory kept: " + TOP)
    else:
        shutil.rmtree(TOP, ignore_errors=True)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
