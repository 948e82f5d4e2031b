#!/usr/bin/env python3
"""The bound on the search structures' bytes, as a table of cases: with the bound
lowered (ORTANIK_STRUCTURE_BYTES) each engine refuses before building, in one line on
standard error that gives the estimate and what to lower, with exit 2, and leaves the
output file as it was; the same run under the default bound searches.

Usage: structure_bound_e2e.py BINARY
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MOTIFS = b">a\nACGTACGTAC\n>b\nTTGACCATGA\n>c\nGGCATTACGA\n"
SEQ = b">s\nACGTACGTACTTGACCATGAGGCATTACGATTTTTTTTTTTTTT\n"
OLD = b"kept\n"
LINE = (r"ortanik: cannot search 3 motifs with mismatch budget 2%s: the search would take "
        r"an estimated \d+ MiB \(\d+ bytes\), more than 1000 bytes: use fewer motifs, "
        r"a lower budget%s\n")

# name, options, gaps part of the message, hint's end
ROWS = [
    ("seed engine", [], "", ""),
    ("code-set engine", ["-d"], "", ""),
    ("code-set engine with a PAM", ["--pam", "NGG"], "", ""),
    ("gapped engine", ["-g", "1"], " and 1 gaps", " or fewer gaps"),
    ("gapped engine with codes", ["-d", "-g", "2"], " and 2 gaps", " or fewer gaps"),
]

failures = []
top = fresh_dir("structure_bound_e2e")
for name, options, gaps, hint in ROWS:
    run_dir = os.path.join(top, re.sub(r"\W+", "_", name))
    os.makedirs(run_dir)
    for file, data in (("m.fa", MOTIFS), ("s.fa", SEQ), ("out.txt", OLD)):
        with open(os.path.join(run_dir, file), "wb") as f:
            f.write(data)
    args = [BINARY, "-q"] + options + ["m.fa", "s.fa", "out.txt", "2", "rc", "nobed"]
    env = dict(os.environ, ORTANIK_STRUCTURE_BYTES="1000")
    refused = subprocess.run(args, cwd=run_dir, env=env, capture_output=True)
    with open(os.path.join(run_dir, "out.txt"), "rb") as f:
        kept = f.read()
    problems = []
    if refused.returncode != 2:
        problems.append("status %d" % refused.returncode)
    if not re.fullmatch(LINE % (gaps, hint), refused.stderr.decode()):
        problems.append("stderr %r" % refused.stderr)
    if refused.stdout or kept != OLD:
        problems.append("stdout %r, output %r" % (refused.stdout, kept))
    env.pop("ORTANIK_STRUCTURE_BYTES")
    searched = subprocess.run(args, cwd=run_dir, env=env, capture_output=True)
    with open(os.path.join(run_dir, "out.txt"), "rb") as f:
        # The search ran: the output holds its records (none with the PAM).
        if searched.returncode != 0 or f.read() == OLD:
            problems.append("default bound: status %d, %r" % (searched.returncode, searched.stderr))
    if problems:
        failures.append(name)
        print("FAIL %s: %s" % (name, "; ".join(problems)))
print("%d passed, %d failed" % (len(ROWS) - len(failures), len(failures)))
sys.exit(1 if failures else 0)
