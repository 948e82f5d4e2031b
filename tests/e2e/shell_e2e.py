#!/usr/bin/env python3
"""ortanik in the shell: help and version, option faults, standard input and
output, -q and -i, each compared with the plain run on files.

Usage: shell_e2e.py BINARY VERSION EXAMPLES_DIR
"""
import bz2
import gzip
import lzma
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import STAMP, fresh_dir, mask  # noqa: E402

LOG_LINE = re.compile(rb"\[" + STAMP + rb"\]")
MALFORMED = (b"ortanik: sequence id 'bad_id' cannot place sites in BED records: it has 2 "
             b"'_'-separated parts, not five or more as in hg18_chr6_122208322_122209078_+ "
             b"(--plain-ids reads every id as a chromosome name)\n")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


class Run:
    def __init__(self, binary, args, cwd, stdin=b""):
        p = subprocess.run([binary] + args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.status, self.out, self.err = p.returncode, p.stdout, p.stderr
        self.text = " ".join(args)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def help_and_version(binary, version, d):
    long_help, short_help = Run(binary, ["--help"], d), Run(binary, ["-h"], d)
    check(long_help.status == 0 and long_help.err == b"", "--help: status 0, nothing on stderr")
    check(short_help.out == long_help.out and short_help.status == 0, "-h prints what --help does")
    text = long_help.out
    positions = [text.find(w) for w in
                 (b"motif.fa ", b"seq.fa ", b"outfile ", b"nmismatch ", b"rc|norc ", b"bed|nobed")]
    check(-1 not in positions and positions == sorted(positions),
          "help names the six arguments in order")
    for word in (b"5ss,CAGGTACGT,A7C,rc", b"--ignore-case", b"--quiet", b"--threads", b"--help",
                 b"--version", b"-i,", b"-q,", b"-t,", b"-h,", b"Exit status", b"Example"):
        check(word in text, "help mentions %r" % word)
    v = Run(binary, ["--version"], d)
    check((v.status, v.out, v.err) == (0, b"ortanik %s\n" % version.encode(), b""),
          "--version prints 'ortanik %s' and exits 0, got %r" % (version, v.out))
    # Help and version win over missing arguments but not over a wrong option.
    check(Run(binary, ["-q", "--version"], d).status == 0, "-q --version exits 0")


def option_faults(binary, d):
    rows = [
        (["-x", "m.fa", "s.fa", "o.txt", "1", "rc", "nobed"], b"unknown option '-x'"),
        (["--frobnicate"], b"unknown option '--frobnicate'"),
        (["-t"], b"option '-t' requires an argument"),
        (["--threads=many", "m.fa", "s.fa", "o.txt", "1", "rc", "nobed"],
         b"invalid thread count 'many': expected a whole number, 0 for all cores"),
        (["-h", "-x"], b"unknown option '-x'"),
    ]
    for args, message in rows:
        r = Run(binary, args, d)
        check((r.status, r.out, r.err) ==
              (1, b"", b"ortanik: " + message + b"\nTry 'ortanik --help'.\n"),
              "%s: status 1 and %r, got %d %r" % (r.text, message, r.status, r.err))
    check(not os.path.exists(os.path.join(d, "o.txt")), "a wrong option writes no file")
    usage = Run(binary, ["-q", "-i", "m.fa", "s.fa"], d)
    check(usage.status == 1 and usage.out == b"" and usage.err ==
          b"ortanik: missing argument 'outfile'\nUsage: ortanik [OPTION]... motif.fa seq.fa "
          b"outfile nmismatch rc|norc bed|nobed\nTry 'ortanik --help'.\n",
          "options and fewer than six arguments: the one-line usage error, status 1")
    # The threads value is read and checked; the run is the same.
    plain = Run(binary, ["motifs.fa", "promoters.fa", "t1.txt", "1", "rc", "nobed"], d)
    threads = Run(binary, ["-t", "0", "motifs.fa", "promoters.fa", "t0.txt", "1", "rc", "nobed"], d)
    check(plain.status == threads.status == 0 and read(os.path.join(d, "t1.txt")) ==
          read(os.path.join(d, "t0.txt")), "-t 0 gives the same records")


def standard_streams(binary, d):
    motifs, seqs = read(os.path.join(d, "motifs.fa")), read(os.path.join(d, "promoters.fa"))
    with open(os.path.join(d, "promoters.fa.gz"), "wb") as f:
        f.write(gzip.compress(seqs))
    for switches in (["1", "rc", "nobed"], ["1", "rc", "bed"], ["0", "norc", "bed"],
                     ["2", "rc", "nobed"]):
        name = " ".join(switches)
        plain = Run(binary, ["motifs.fa", "promoters.fa", "want.txt"] + switches, d)
        want = read(os.path.join(d, "want.txt"))
        check(plain.status == 0 and want, "%s: the file run" % name)
        runs = [
            ("out -", ["motifs.fa", "promoters.fa", "-"], b""),
            ("seq -", ["motifs.fa", "-", "-"], seqs),
            ("gzip seq -", ["motifs.fa", "-", "-"], gzip.compress(seqs)),
            ("bzip2 seq -", ["motifs.fa", "-", "-"], bz2.compress(seqs)),
            ("xz seq -", ["motifs.fa", "-", "-"], lzma.compress(seqs)),
            ("motif -", ["-", "promoters.fa.gz", "-"], motifs),
        ]
        if shutil.which("zstd"):
            zstd = subprocess.run(["zstd", "-c", "-q"], input=seqs, stdout=subprocess.PIPE).stdout
            runs.append(("zstd seq -", ["motifs.fa", "-", "-"], zstd))
        for what, args, stdin in runs:
            before = sorted(os.listdir(d))
            r = Run(binary, args + switches, d, stdin)
            check(sorted(os.listdir(d)) == before, "%s, %s: no file made (no '-', no "
                  "intermediate BED file)" % (name, what))
            check(r.status == 0 and r.out == want, "%s, %s: stdout holds the file run's records"
                  % (name, what))
            check(not LOG_LINE.search(r.out), "%s, %s: no log line on stdout" % (name, what))
            if what == "out -":
                check(mask(r.err) == mask(plain.out),
                      "%s: the log on stderr is the file run's stdout" % name)
        into_file = Run(binary, ["motifs.fa", "-", "got.txt"] + switches, d, seqs)
        check(into_file.status == 0 and read(os.path.join(d, "got.txt")) == want
              and mask(into_file.out) == mask(plain.out).replace(b"promoters.fa", b"-"),
              "%s: sequences from stdin into a file" % name)
        quiet = Run(binary, ["-q", "motifs.fa", "promoters.fa", "-"] + switches, d)
        check((quiet.status, quiet.out, quiet.err) == (0, want, b""),
              "%s: -q with '-' prints the records only" % name)

    both = Run(binary, ["-", "-", "o.txt", "1", "rc", "nobed"], d, motifs)
    check((both.status, both.out, both.err) ==
          (2, b"", b"ortanik: cannot read both the motif file and the sequence file from "
                   b"standard input\n"), "stdin for both files: status 2 and the message")
    check(not os.path.exists(os.path.join(d, "o.txt")), "stdin for both files writes nothing")

    # A malformed id with BED on stdout: the records before it are out, the
    # message is on stderr, status 2.
    with open(os.path.join(d, "mixed.fa"), "wb") as f:
        f.write(b">hg18_chr1_100_200_+\nACGACAC\n>bad_id\nAC\n>hg18_chr2_0_9_-\nAC\n")
    with open(os.path.join(d, "ac.fa"), "wb") as f:
        f.write(b">m\nAC\n")
    r = Run(binary, ["ac.fa", "mixed.fa", "-", "0", "norc", "bed"], d)
    Run(binary, ["ac.fa", "mixed.fa", "tab.txt", "0", "norc", "bed"], d)
    check(r.status == 2 and r.out == read(os.path.join(d, "tab.txt.bed")) and r.out.count(b"\n") == 3,
          "malformed id, BED to stdout: status 2, the records before it, got %r" % r.out)
    check(mask(r.err).endswith(b"\n[TIME] creating BED format output...\n" + MALFORMED +
                               b"[TIME] Done\n"), "malformed id: the message on stderr")
    # Under -q too, the one line alone.
    r = Run(binary, ["-q", "ac.fa", "mixed.fa", "-", "0", "norc", "bed"], d)
    check(r.status == 2 and r.err == MALFORMED, "malformed id, -q: the message alone, got %r" % r.err)

    # Standard output that is an input file is refused as a named output is.
    with open(os.path.join(d, "promoters.fa"), "ab") as f:
        p = subprocess.run([binary, "motifs.fa", "promoters.fa", "-", "0", "norc", "nobed"],
                           cwd=d, stdout=f, stderr=subprocess.PIPE, timeout=60)
    check(p.returncode == 2 and p.stderr == b"ortanik: refusing to write output file '-': it is "
          b"the sequence file 'promoters.fa'\n" and read(os.path.join(d, "promoters.fa")) == seqs,
          "stdout appending to the sequence file: refused, got %r" % p.stderr)


def quiet_and_case(binary, d):
    for switches in (["1", "rc", "nobed"], ["1", "rc", "bed"]):
        r = Run(binary, ["-q", "motifs.fa", "promoters.fa", "q.txt"] + switches, d)
        Run(binary, ["motifs.fa", "promoters.fa", "p.txt"] + switches, d)
        check((r.status, r.out, r.err) == (0, b"", b"") and
              read(os.path.join(d, "q.txt")) == read(os.path.join(d, "p.txt")),
              "-q %s: nothing on stdout or stderr, the same file" % " ".join(switches))
    r = Run(binary, ["--quiet", "missing.fa", "promoters.fa", "q.txt", "1", "rc", "nobed"], d)
    check(r.status == 2 and r.out == b"" and r.err.startswith(b"ortanik: cannot open motif file"),
          "-q: errors still on stderr")

    # -i on soft-masked files equals the run on the same files upper-cased
    # (sequence lines only: ids and names keep their case).
    def upper(data):
        return b"\n".join(l if l.startswith(b">") else l.upper() for l in data.split(b"\n"))

    seqs = read(os.path.join(d, "promoters.fa"))
    soft = b"\n".join(l if l.startswith(b">") or i % 3 else l.lower()
                      for i, l in enumerate(seqs.split(b"\n")))
    os.mkdir(os.path.join(d, "soft"))
    os.mkdir(os.path.join(d, "upper"))
    for sub, m, s in (("soft", b">5ss\ncaggtAAGT\n>u12\ngtatccttt\n", soft),
                      ("upper", b">5ss\nCAGGTAAGT\n>u12\nGTATCCTTT\n", upper(soft))):
        for name, data in (("motifs.fa", m), ("seqs.fa", s)):
            with open(os.path.join(d, sub, name), "wb") as f:
                f.write(data)
    for switches in (["1", "rc", "nobed"], ["2", "norc", "bed"]):
        folded = Run(binary, ["-i", "motifs.fa", "seqs.fa", "-"] + switches,
                     os.path.join(d, "soft"))
        plain = Run(binary, ["motifs.fa", "seqs.fa", "-"] + switches, os.path.join(d, "upper"))
        check(folded.status == 0 and folded.out == plain.out and mask(folded.err) ==
              mask(plain.err), "-i %s: the run on the upper-cased files" % " ".join(switches))
        case_sensitive = Run(binary, ["motifs.fa", "seqs.fa", "-"] + switches,
                             os.path.join(d, "soft"))
        check(case_sensitive.out.count(b"\n") < folded.out.count(b"\n"),
              "without -i the soft-masked sites are not found")
        fields = [line.split(b"\t") for line in folded.out.splitlines()]
        check(fields and all(f[8 if len(f) > 4 else 0].startswith(b"hg18_chr") and
                             f[7 if len(f) > 4 else 2][:4] in (b"5ss,", b"u12,") for f in fields),
              "-i leaves the ids and motif names as they are")


def pipeline(binary, d):
    """The README's pipeline: BED records from a gzip genome straight into bedtools."""
    if shutil.which("bedtools") is None:
        print("note: bedtools is not installed; the pipeline is not tried")
        return
    with open(os.path.join(d, "promoters.fa.gz"), "wb") as f:
        f.write(gzip.compress(read(os.path.join(d, "promoters.fa"))))
    merge = "bedtools merge -s -c 4 -o distinct"
    piped = subprocess.run("'%s' -q motifs.fa promoters.fa.gz - 1 rc bed | sort -k1,1 -k2,2n | %s"
                           % (binary, merge),
                           shell=True, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    Run(binary, ["motifs.fa", "promoters.fa", "sites.bed", "1", "rc", "bed"], d)
    from_file = subprocess.run("sort -k1,1 -k2,2n sites.bed | %s" % merge, shell=True, cwd=d,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(piped.returncode == 0 and piped.stderr == b"" and piped.stdout and
          piped.stdout == from_file.stdout,
          "ortanik -q ... - 1 rc bed | sort | bedtools merge: the merge of the file run, got %r"
          % piped.stderr)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, version, examples = os.path.abspath(argv[1]), argv[2], argv[3]
    steps = (lambda b, d: help_and_version(b, version, d), option_faults, standard_streams,
             quiet_and_case, pipeline)
    for step in steps:
        d = fresh_dir("shell")
        for name in ("motifs.fa", "promoters.fa"):
            shutil.copyfile(os.path.join(examples, name), os.path.join(d, name))
        before = len(failures)
        step(binary, d)
        if len(failures) == before:
            shutil.rmtree(d)
        else:
            print("directory kept: " + d)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
