#!/usr/bin/env python3
"""The README runs as written: every shell block of README.md, in order, in a
directory laid out as a fresh clone with its build (examples/ as shipped,
build/ortanik the built binary).

- A block of "$ command" lines runs each command with bash and compares what
  it prints (standard output and error together, as on a terminal) with the
  lines shown under it: timestamps are masked on both sides, and a progress
  line is compared as it reads on a terminal (its carriage return and
  padding spaces dropped). The command must succeed.
- A ```sh block runs each command (comments dropped, "\\" continuations
  joined), which must succeed, except the commands that install, build or
  test the tree itself (install-deps, cmake, cpack, apt, scripts/test.sh,
  scripts/example.sh, snakemake): CI runs those (.ci/run); here the scripts
  they name must exist.
- Every file under examples/ that the README names is shipped.

Usage: readme_e2e.py BINARY SOURCE_DIR [--show]   (--show prints what each
"$" command prints, to write the README with)
Skipped (77) when a tool the README uses (bedtools, tabix, bgzip, zstd) is
missing.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
SHOW = "--show" in sys.argv
# Commands that install, build or test the tree: CI runs them.
BY_CI = re.compile(r"^(sudo )?(bash scripts/(install-deps|test|example|deb-check)\.sh\b|cmake |"
                   r"\(cd build && cpack|apt |dpkg |snakemake )")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def blocks(text):
    """The fenced blocks: (info string, lines)."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        found.append((m.group(1), lines[i + 1:j]))
        i = j + 1
    return found


def as_on_a_terminal(data):
    """Console bytes as they read on a terminal, timestamps masked: each line
    the text after its last carriage return, without trailing spaces."""
    lines = mask(data).decode("utf-8", "replace").split("\n")
    return "\n".join(line.split("\r")[-1].rstrip(" ") for line in lines).rstrip("\n")


def shown(lines):
    return mask("\n".join(lines).encode()).decode().rstrip("\n")


def run(command, work):
    done = subprocess.run(["bash", "-c", command], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    return done.returncode, done.stdout


def session(lines, work):
    """A "$ command" block: each command against the lines under it."""
    at = 0
    while at < len(lines):
        if not lines[at].startswith("$ "):
            check(False, "a line before any command: %r" % lines[at])
            return
        command = lines[at][2:]
        end = at + 1
        while end < len(lines) and not lines[end].startswith("$ "):
            end += 1
        status, output = run(command, work)
        got, want = as_on_a_terminal(output), shown(lines[at + 1:end])
        if SHOW:
            print("$ " + command + "\n" + mask(output).decode("utf-8", "replace"))
        check(status == 0, "%s: status %d" % (command, status))
        check(got == want, "%s\n%s" % (command, diff("output", want.encode(), got.encode())))
        at = end


def commands(lines):
    """A shell block's commands: comments dropped, continuations joined."""
    out, current = [], ""
    for line in lines:
        line = re.sub(r"(^|\s)#.*$", "", line).rstrip()
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        current += line
        if current.strip():
            out.append(current.strip())
        current = ""
    return out


def script(lines, work):
    for command in commands(lines):
        if BY_CI.match(command):
            for name in re.findall(r"scripts/[\w-]+\.sh", command):
                check(os.path.exists(os.path.join(SOURCE, name)), "%s: no %s" % (command, name))
            continue
        status, output = run(command, work)
        check(status == 0, "%s: status %d\n%s" % (command, status, output.decode()))


def main():
    missing = [t for t in ("bedtools", "tabix", "bgzip", "zstd") if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return 77
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    work = fresh_dir("readme")
    shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(work, "examples"))
    os.makedirs(os.path.join(work, "build"))
    os.symlink(BINARY, os.path.join(work, "build", "ortanik"))
    for name in sorted(set(re.findall(r"examples/[\w.-]+", readme))):
        check(os.path.exists(os.path.join(SOURCE, name)), "the README names %s: not shipped" % name)
    ran = 0
    for info, lines in blocks(readme):
        if lines and lines[0].startswith("$ "):
            session(lines, work)
            ran += 1
        elif info in ("sh", "bash", "shell"):
            script(lines, work)
            ran += 1
    check(ran >= 3, "only %d shell blocks found" % ran)
    if failures:
        print("%d failures; the run's files kept in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
