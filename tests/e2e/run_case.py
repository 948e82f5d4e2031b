#!/usr/bin/env python3
"""Runs the built ortanik binary on one end-to-end case and compares every result.

A case folder cases/<name>/ holds:
  args             the argument line (shell words; paths relative to the run directory)
  setup            optional, one step a line: "mkdir DIR" or "symlink TARGET LINK"
  <input files>    every other file not named expected.*, copied into the run directory
  expected.status  the exit status
  expected.stdout  standard output, each "[<asctime>]" written as "[TIME]", CR bytes kept
  expected.stderr  optional; without it standard error must be empty
  expected.<file>  a file the run must leave at <file> with exactly these bytes
  expected.removed optional, one path a line: entries that the run must remove

The run directory is fresh. Afterwards it must hold exactly what it held before (the
inputs unchanged, the set-up entries in place) plus or replaced by the expected.<file>
files: any other file created, changed or removed fails the case.

Usage:
  run_case.py BINARY CASE                         run one case
  run_case.py BINARY CASE --bedtools-sort FILE    run it, then feed FILE to bedtools sort
  run_case.py BINARY --timestamp                  check the real timestamp against local time
  run_case.py BINARY CASE --must-fail FILE        the runner itself: CASE's expected FILE is
                                                  wrong, so it must report that file, with a diff
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import STAMP, diff, fresh_dir, mask, snapshot  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE for this runner
RESERVED = {"args", "setup"}
NOT_FILES = {"expected.status", "expected.stdout", "expected.stderr", "expected.removed"}




def describe(entry):
    if entry is None:
        return "absent"
    if entry[0] == "file":
        return "file of %d bytes" % len(entry[1])
    return entry[0] + ("" if len(entry) == 1 else " to " + entry[1])


def prepare(case, run_dir):
    names = sorted(os.listdir(case))
    for name in names:
        if name in RESERVED or name.startswith("expected."):
            continue
        shutil.copyfile(os.path.join(case, name), os.path.join(run_dir, name))
    setup = os.path.join(case, "setup")
    if os.path.exists(setup):
        with open(setup) as f:
            for line in f:
                words = shlex.split(line)
                if not words:
                    continue
                if words[0] == "mkdir" and len(words) == 2:
                    os.mkdir(os.path.join(run_dir, words[1]))
                elif words[0] == "symlink" and len(words) == 3:
                    os.symlink(words[1], os.path.join(run_dir, words[2]))
                else:
                    raise SystemExit("bad setup line in %s: %r" % (case, line))


def expectations(case, before):
    def read(name):
        path = os.path.join(case, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    after = dict(before)
    for name in os.listdir(case):
        if name.startswith("expected.") and name not in NOT_FILES:
            after[name[len("expected."):]] = ("file", read(name))
    for path in (read("expected.removed") or b"").decode().split():
        after.pop(path, None)
    status = int(read("expected.status").decode().strip())
    return status, read("expected.stdout") or b"", read("expected.stderr") or b"", after


def run_case(binary, case, keep_dir=False):
    """Runs the case; returns (list of failure texts, run directory)."""
    run_dir = fresh_dir("e2e")
    prepare(case, run_dir)
    before = snapshot(run_dir)
    status, want_out, want_err, want_files = expectations(case, before)
    with open(os.path.join(case, "args")) as f:
        args = shlex.split(f.read())
    command = [binary] + args
    proc = subprocess.run(command, cwd=run_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    failures = []
    if proc.returncode != status:
        failures.append("exit status %d, expected %d" % (proc.returncode, status))
    got_out = mask(proc.stdout)
    if got_out != want_out:
        failures.append("standard output differs:\n" + diff("stdout", want_out, got_out))
    if proc.stderr != want_err:
        failures.append("standard error differs:\n" + diff("stderr", want_err, proc.stderr))
    got_files = snapshot(run_dir)
    for path in sorted(set(got_files) | set(want_files)):
        got, want = got_files.get(path), want_files.get(path)
        if got == want:
            continue
        if got and want and got[0] == want[0] == "file":
            failures.append("file %s differs:\n%s" % (path, diff(path, want[1], got[1])))
        else:
            failures.append("%s: %s, expected %s" % (path, describe(got), describe(want)))
    if failures:
        print("case:      " + case)
        print("command:   cd %s && %s" % (shlex.quote(run_dir),
                                          " ".join(shlex.quote(a) for a in command)))
        print("directory: %s (kept)" % run_dir)
        for f in failures:
            print("FAIL: " + f)
    elif not keep_dir:
        shutil.rmtree(run_dir)
    return failures, run_dir


def bedtools_sort(binary, case, name):
    bedtools = shutil.which("bedtools")
    if bedtools is None:
        print("SKIPPED: bedtools is not installed (apt-get install bedtools; .ci/run installs it)")
        return SKIP
    failures, run_dir = run_case(binary, case, keep_dir=True)
    if failures:
        return 1
    path = os.path.join(run_dir, name)
    proc = subprocess.run([bedtools, "sort", "-i", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    with open(path, "rb") as f:
        records = f.read()
    problems = []
    if proc.returncode != 0 or proc.stderr:
        problems.append("bedtools sort -i %s: status %d, stderr:\n%s"
                        % (path, proc.returncode, proc.stderr.decode("utf-8", "replace")))
    elif sorted(proc.stdout.splitlines()) != sorted(records.splitlines()):
        problems.append("bedtools sort did not return the same records:\n"
                        + diff(name, records, proc.stdout))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        shutil.rmtree(run_dir)
    return 1 if problems else 0


def timestamp(binary):
    """The log line's timestamp is asctime of the local time, taken when the line is written."""
    run_dir = fresh_dir("e2e")
    for name in ("m.fa", "s.fa"):
        open(os.path.join(run_dir, name), "wb").close()
    first = int(time.time())
    proc = subprocess.run([binary, "m.fa", "s.fa", "out.txt", "0", "norc", "nobed"], cwd=run_dir,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    last = int(time.time())
    shutil.rmtree(run_dir)
    line = proc.stdout.split(b"\n", 1)[0]
    print("TZ=%s, first log line: %r" % (os.environ.get("TZ", "(unset)"), line))
    m = re.fullmatch(rb"\[(" + STAMP + rb")\] 0 motifs loaded from m\.fa", line)
    if proc.returncode != 0 or m is None:
        print("FAIL: status %d; the first line is not '[<asctime>] 0 motifs loaded from m.fa'"
              % proc.returncode)
        return 1
    # asctime of the local time at some second of the run (the environment's TZ applies).
    # time() reads the kernel's coarse clock, which may still show the second
    # before the one this script read just after it turned: one earlier second
    # is allowed.
    allowed = {time.asctime(time.localtime(t)).encode() for t in range(first - 1, last + 1)}
    if m.group(1) not in allowed:
        print("FAIL: timestamp %r is not the local time of the run, one of %r"
              % (m.group(1), sorted(allowed)))
        return 1
    return 0


def must_fail(binary, case, name):
    """The runner's own check, on a case whose expected FILE is deliberately wrong: the run
    must be reported as failed for that file alone, with a diff that shows the wrong lines."""
    failures, run_dir = run_case(binary, case)
    shutil.rmtree(run_dir, ignore_errors=True)
    if failures:
        print("(this failure is the expected one; the directory is removed)")
    lines = failures[0].split("\n") if len(failures) == 1 else []
    if not lines or lines[0] != "file %s differs:" % name:
        print("FAIL: %d failures reported; expected exactly one, on file %s" % (len(failures), name))
        return 1
    hunk = lines[1:3] == ["--- expected " + name, "+++ actual " + name] and lines[3].startswith("@@")
    removed = [line for line in lines[4:] if line.startswith("-")]
    added = [line for line in lines[4:] if line.startswith("+")]
    if not (hunk and removed and added):
        print("FAIL: the report on %s holds no diff with the wrong and the actual lines" % name)
        return 1
    print("the runner reported the wrong expectation, as it must")
    return 0


def main(argv):
    if len(argv) >= 2:
        argv[1] = os.path.abspath(argv[1])  # the runs happen in other directories
    if len(argv) == 3 and argv[2] == "--timestamp":
        return timestamp(argv[1])
    if len(argv) == 5 and argv[3] == "--bedtools-sort":
        return bedtools_sort(argv[1], argv[2], argv[4])
    if len(argv) == 5 and argv[3] == "--must-fail":
        return must_fail(argv[1], argv[2], argv[4])
    if len(argv) == 3:
        failures, _ = run_case(argv[1], argv[2])
        return 1 if failures else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
