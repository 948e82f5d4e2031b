#!/usr/bin/env python3
"""The --report page in a real headless Chromium (Debian's chromium):

- the page loads with no console message at all (its content security
  policy turns any script or outside request into one), and a page with a
  script error is caught by the same check, so that the check can fail;
- the DOM Chromium builds holds one bar chart per motif with one bar per
  mismatch count, the bar titles giving the summary table's numbers, and
  the run's command line and totals;
- the page names nothing outside itself;
- with a PAM, the summary's specificity columns are charted and the guides
  come the most specific first;
- a screenshot of that page is made (to SCREENSHOT, which CI keeps).

Usage: report_chromium_e2e.py BINARY EXAMPLES SCREENSHOT
Skipped (77) when chromium is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir  # noqa: E402

BINARY, EXAMPLES, SCREENSHOT = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def chromium(page, *extra):
    """Chromium headless on `page`; its stdout and the console lines it logged."""
    profile = tempfile.mkdtemp(prefix="ortanik-chromium-")
    args = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
            "--window-size=1200,900"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    try:
        done = subprocess.run(args + list(extra) + ["file://" + page], capture_output=True,
                              timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    console = [line for line in done.stderr.decode("utf-8", "replace").splitlines()
               if ":CONSOLE" in line]
    return done.returncode, done.stdout.decode("utf-8", "replace"), console


def main():
    if shutil.which("chromium") is None:
        print("skipped: no chromium")
        return 77
    d = fresh_dir("report")
    for name in ("motifs.fa", "promoters.fa"):
        shutil.copy(os.path.join(EXAMPLES, name), d)
    done = subprocess.run([BINARY, "-q", "--summary", "s.tsv", "--report", "r.html", "motifs.fa",
                           "promoters.fa", "o.txt", "2", "rc", "nobed"], cwd=d,
                          capture_output=True)
    check(done.returncode == 0 and done.stderr == b"", "run: %r" % done.stderr)
    # The page is no other file of the run, and shares standard output with none.
    for args, message in (
            (["--report", "o.txt", "motifs.fa", "promoters.fa", "o.txt"],
             b"refusing to write report file 'o.txt': it is the output file 'o.txt'"),
            (["--report", "motifs.fa", "motifs.fa", "promoters.fa", "o.txt"],
             b"refusing to write report file 'motifs.fa': it is the motif file 'motifs.fa'"),
            (["--summary", "s.tsv", "--report", "s.tsv", "motifs.fa", "promoters.fa", "o.txt"],
             b"refusing to write report file 's.tsv': it is the summary file 's.tsv'"),
            (["--report", "-", "motifs.fa", "promoters.fa", "-"],
             b"cannot write both the records and the report to standard output")):
        got = subprocess.run([BINARY, "-q", *args, "2", "rc", "nobed"], cwd=d, capture_output=True)
        check((got.returncode, got.stderr) == (2, b"ortanik: " + message + b"\n"),
              "%r: %d %r" % (args, got.returncode, got.stderr))
    to_stdout = subprocess.run([BINARY, "--report", "-", "motifs.fa", "promoters.fa", "o.txt", "2",
                                "rc", "nobed"], cwd=d, capture_output=True)
    page = os.path.join(d, "r.html")
    with open(page, "rb") as f:
        check(to_stdout.returncode == 0 and to_stdout.stdout == f.read().replace(
            b"--report r.html", b"--report -").replace(b"-q --summary s.tsv ", b""),
            "--report - writes the page alone to standard output")
    with open(page, encoding="utf-8") as f:
        html = f.read()
    check(not re.search(r"(?i)(https?:|src=|href=|@import|url\()", html),
          "the page names something outside itself")

    # The check itself: a script error on a page is seen.
    bad = os.path.join(d, "bad.html")
    with open(bad, "w") as f:
        f.write("<!DOCTYPE html><html><body><script>no_such_function()</script></body></html>")
    _, _, console = chromium(bad, "--dump-dom")
    check(any("no_such_function" in line for line in console), "a script error goes unseen")

    status, dom, console = chromium(page, "--dump-dom")
    check(status == 0, "chromium --dump-dom status %d" % status)
    check(console == [], "console messages: %r" % console)
    # The summary's numbers, per motif added over both strands.
    with open(os.path.join(d, "s.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    header, rows = rows[0], rows[1:]
    edits = [c for c in header if c.isdigit()]
    per_motif = {}
    for row in rows:
        counts = per_motif.setdefault(row[0], [0] * len(edits))
        for i, c in enumerate(edits):
            counts[i] += int(row[header.index(c)])
    charts = re.findall(r'<svg class="edits".*?</svg>', dom, re.S)
    check(len(charts) == len(per_motif) and charts, "%d charts for %d motifs"
          % (len(charts), len(per_motif)))
    for motif, counts in per_motif.items():
        chart = [c for c in charts if "<title>%s: sites by edit count</title>" % motif in c]
        check(len(chart) == 1, "one chart for " + motif)
        if chart:
            bars = re.findall(r"<title>(\d+) edits: ([\d,]+) sites</title>", chart[0])
            check([(int(e), int(n.replace(",", ""))) for e, n in bars]
                  == list(enumerate(counts)), "%s bars %r against %r" % (motif, bars, counts))
    sites = sum(sum(c) for c in per_motif.values())
    check("<td>%d</td>" % sites in dom, "the total of sites")
    check("--report r.html motifs.fa promoters.fa o.txt 2 rc nobed" in dom, "the command line")

    # Guides with a PAM: the specificity columns of the summary reach the
    # page, a chart per column, the guides the most specific first.
    for name in ("guides.fa", "genome.fa.gz"):
        shutil.copy(os.path.join(EXAMPLES, name), d)
    done = subprocess.run([BINARY, "-q", "--pam", "NGG", "--summary", "g.tsv", "--report",
                           "g.html", "guides.fa", "genome.fa.gz", "g.txt", "4", "rc", "nobed"],
                          cwd=d, capture_output=True)
    check(done.returncode == 0, "guides run: %r" % done.stderr)
    page = os.path.join(d, "g.html")
    status, dom, console = chromium(page, "--dump-dom")
    check(status == 0 and console == [], "guides page: %d %r" % (status, console))
    with open(os.path.join(d, "g.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    scores = [c for c in rows[0] if "specificity" in c]
    check(len(scores) == 2, "the summary's score columns: %r" % rows[0])
    check(len(re.findall(r'<svg class="scores"', dom)) == len(scores), "a chart per score")
    first = rows[0].index(scores[0]) if scores else 0
    want = [r[0] for r in sorted(rows[1:], key=lambda r: -float(r[first]))]
    check(re.findall(r"<h3>([^<]*)</h3>", dom) == want, "guides by specificity: %r" % want)

    os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
    if os.path.exists(SCREENSHOT):
        os.remove(SCREENSHOT)
    status, _, console = chromium(page, "--screenshot=" + SCREENSHOT)
    check(status == 0 and console == [], "screenshot run: %d %r" % (status, console))
    with open(SCREENSHOT, "rb") as f:
        png = f.read()
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000, "the screenshot is a PNG")
    if failures:
        print("%d failures; files kept in %s" % (len(failures), d))
        return 1
    print("screenshot: " + SCREENSHOT)
    shutil.rmtree(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
