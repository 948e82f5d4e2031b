#!/usr/bin/env python3
"""The files a run writes, attacked through their names, as tables of cases:

- an output that is standard output's own file (/dev/stdout, the file that the shell
  redirects to, a link to it) is written as '-': records through standard output, the
  log on standard error, nothing spliced; the same for --summary;
- the summary file is checked as the output is, by open file: a new output named
  another way, a dangling link to it, outfile.bed, standard output's file;
- every refusal comes before the output is emptied (a first id over 1 MiB, a summary
  that cannot be created, with bed a first id that places no site), and a file that the
  refused run created is gone again; under --plain-ids the records' id is the first word.

Each row runs in a fresh directory and names every file that must be there afterwards
with its bytes (None: absent); every other file must be as it was.

Usage: outputs_e2e.py BINARY
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import fresh_dir, mask, runnable_copy, snapshot  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MOTIFS = b">m\nACG\n"
SEQ = b">hg18_chr1_100_200_+\nACGTACG\n>hg18_chr2_10_20_-\nTTACGT\n"
EARLIER = b"earlier\n"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)




def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def run(d, args, stdout=None):
    """Runs in d; `stdout` names the file standard output is opened on (for appending
    nothing: "w"), else a pipe. Returns (status, stdout bytes or None, stderr)."""
    if stdout is None:
        got = subprocess.run([BINARY] + args, cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120)
        return got.returncode, got.stdout, got.stderr
    with open(os.path.join(d, stdout), "wb") as f:
        got = subprocess.run([BINARY] + args, cwd=d, stdout=f, stderr=subprocess.PIPE,
                             timeout=120)
    return got.returncode, None, got.stderr


def fresh(name):
    d = os.path.join(TOP, name)
    os.makedirs(d)
    write(d, "m.fa", MOTIFS)
    write(d, "s.fa", SEQ)
    return d


def reference(args):
    d = fresh("reference-%d" % len(os.listdir(TOP)))
    status, out, err = run(d, ["-q"] + args)
    check(status == 0 and err == b"", "reference run %r: %d %r" % (args, status, err))
    return out


def run_rows(rows):
    """rows: (name, setup(d), args, stdout file or None, status, stderr test, files).
    `stderr test` is a bytes the standard error must equal, or a function of it.
    `files` maps names to the bytes they must hold afterwards (None: absent)."""
    for name, setup, args, stdout, status, err_test, files in rows:
        d = fresh(name)
        setup(d)
        before = snapshot(d)
        got_status, got_out, got_err = run(d, args, stdout)
        check(got_status == status, "%s: status %d, want %d (stderr %r)"
              % (name, got_status, status, got_err))
        ok = err_test(got_err) if callable(err_test) else got_err == err_test
        check(ok, "%s: stderr %r" % (name, got_err))
        after = snapshot(d)
        for path, want in files.items():
            entry = after.get(path)
            if want is None:
                check(entry is None, "%s: %s is there: %r" % (name, path, entry))
            else:
                check(entry == ("file", want), "%s: %s holds %r, want %r"
                      % (name, path, entry, want))
        for path in sorted(set(before) | set(after)):
            if path in files or path == stdout:
                continue
            check(before.get(path) == after.get(path), "%s: %s changed: %r -> %r"
                  % (name, path, before.get(path), after.get(path)))


def nothing(d):
    pass


def earlier_out(d):
    write(d, "out.txt", EARLIER)


def log_only(err):
    """Standard error holds the log and progress lines and nothing else."""
    parts = mask(err).replace(b"\r", b"\n").split(b"\n")
    return err.endswith(b"] Done\n") and all(p.startswith(b"[TIME] ") for p in parts if p)


def standard_output_rows():
    tab = reference(["m.fa", "s.fa", "-", "0", "rc", "nobed"])
    bed = reference(["m.fa", "s.fa", "-", "0", "rc", "bed"])
    table = reference(["--summary", "-", "m.fa", "s.fa", "r.txt", "0", "rc", "nobed"])

    def link_to_out(d):
        os.symlink("out.txt", os.path.join(d, "o"))

    both = (b"ortanik: cannot write both the records and the summary to standard output\n")
    return [
        # The log through standard output and the records through a second descriptor
        # wrote over each other; now the records are standard output's alone.
        ("dev-stdout-into-file", nothing, ["m.fa", "s.fa", "/dev/stdout", "0", "rc", "nobed"],
         "out.txt", 0, log_only, {"out.txt": tab}),
        ("same-name-as-redirect", earlier_out, ["m.fa", "s.fa", "out.txt", "0", "rc", "nobed"],
         "out.txt", 0, log_only, {"out.txt": tab}),
        ("link-to-redirect", link_to_out, ["m.fa", "s.fa", "o", "0", "rc", "nobed"],
         "out.txt", 0, log_only, {"out.txt": tab}),
        # BED records are made one by one, as for '-': no step reads standard output back.
        ("dev-stdout-bed-into-file", nothing, ["m.fa", "s.fa", "/dev/stdout", "0", "rc", "bed"],
         "out.txt", 0, log_only, {"out.txt": bed, "out.txt.bed": None}),
        ("dev-stdout-bed-into-pipe", nothing, ["-q", "m.fa", "s.fa", "/dev/stdout", "0", "rc",
                                               "bed"], None, 0, b"", {}),
        # The summary on standard output's file: the table there, the log on stderr.
        ("summary-dev-stdout", nothing,
         ["--summary", "/dev/stdout", "m.fa", "s.fa", "r.txt", "0", "rc", "nobed"],
         "t.txt", 0, log_only, {"t.txt": table, "r.txt": tab}),
        ("summary-dash-records-dev-stdout", earlier_out,
         ["--summary", "-", "m.fa", "s.fa", "/dev/stdout", "0", "rc", "nobed"],
         "out.txt", 2, both, {"out.txt": b""}),
        ("summary-redirect-records-dash", earlier_out,
         ["--summary", "out.txt", "m.fa", "s.fa", "-", "0", "rc", "nobed"],
         "out.txt", 2, both, {"out.txt": b""}),
    ]


def summary_rows():
    def dangling(d):
        os.symlink("out.txt", os.path.join(d, "l"))

    def refusal(summary, whose):
        return ("ortanik: refusing to write summary file '%s': it is %s\n"
                % (summary, whose)).encode()
    return [
        # Today's check by path saw no out.txt yet; the table then overwrote the records.
        ("summary-names-new-output", nothing,
         ["--summary", "./out.txt", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"],
         None, 2, refusal("./out.txt", "the output file 'out.txt'"), {"out.txt": None}),
        ("summary-dangling-link-to-output", dangling,
         ["--summary", "l", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"],
         None, 2, refusal("l", "the output file 'out.txt'"), {"out.txt": None}),
        # outfile.bed was removed as stale after the run, the table with it.
        ("summary-is-bed-file", earlier_out,
         ["--summary", "./out.txt.bed", "m.fa", "s.fa", "out.txt", "0", "rc", "bed"],
         None, 2, refusal("./out.txt.bed", "the BED file 'out.txt.bed'"),
         {"out.txt": EARLIER, "out.txt.bed": None}),
        # A summary that cannot be created leaves the output as it was.
        ("summary-cannot-be-created", earlier_out,
         ["--summary", "nodir/t.txt", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"],
         None, 2, b"ortanik: cannot create summary file 'nodir/t.txt': "
         b"No such file or directory\n", {"out.txt": EARLIER}),
    ]


def early_refusal_rows():
    long_id = b">" + b"x" * (1 << 20) + b"y\nACG\n"

    def long_first_id(d):
        write(d, "s.fa", long_id)
        write(d, "out.txt", EARLIER)

    def long_first_id_new(d):
        write(d, "s.fa", long_id)
    msg = (b"ortanik: cannot read sequence file 's.fa': record 1's id is longer than 1 MiB "
           b"(1048576 bytes)\n")
    return [
        ("long-first-id-keeps-output", long_first_id,
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], None, 2, msg,
         {"out.txt": EARLIER}),
        ("long-first-id-creates-nothing", long_first_id_new,
         ["-q", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], None, 2, msg,
         {"out.txt": None}),
        ("long-first-id-threads", long_first_id,
         ["-q", "-t", "3", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], None, 2, msg,
         {"out.txt": EARLIER}),
        ("long-first-id-summary-kept", lambda d: (long_first_id(d), write(d, "t.txt", EARLIER)),
         ["-q", "--summary", "t.txt", "m.fa", "s.fa", "out.txt", "0", "rc", "nobed"], None, 2,
         msg, {"out.txt": EARLIER, "t.txt": EARLIER}),
    ]


def first_id_rows():
    plain = b">chr1\nACGTACG\n>chr2\nACG\n"

    def plain_genome(d):
        write(d, "s.fa", plain)
        write(d, "x.bed", EARLIER)

    def plain_genome_new(d):
        write(d, "s.fa", plain)

    def space_first(d):
        write(d, "s.fa", b"> chr1\nACGTACG\n")
        write(d, "x.bed", EARLIER)

    def tab_desc(d):
        write(d, "s.fa", b">chr2\tdesc\nTTTACGT\n")
    refused = (b"ortanik: sequence id 'chr1' cannot place sites in BED records: it has 1 "
               b"'_'-separated part, not five or more as in hg18_chr6_122208322_122209078_+ "
               b"(--plain-ids reads every id as a chromosome name)\n")
    bed_args = ["-q", "m.fa", "s.fa", "x.bed", "0", "rc", "bed"]
    return [
        # The whole genome was searched, then the tabular records stayed in x.bed and
        # an empty x.bed.bed was left; now nothing is touched.
        ("plain-genome-bed-file", plain_genome, bed_args, None, 2, refused,
         {"x.bed": EARLIER, "x.bed.bed": None}),
        ("plain-genome-bed-new-file", plain_genome_new, bed_args, None, 2, refused,
         {"x.bed": None, "x.bed.bed": None}),
        ("plain-genome-bed-threads", plain_genome, ["-t", "4"] + bed_args, None, 2, refused,
         {"x.bed": EARLIER, "x.bed.bed": None}),
        ("plain-genome-bed-summary", lambda d: (plain_genome(d), write(d, "t.txt", EARLIER)),
         ["--summary", "t.txt"] + bed_args, None, 2, refused,
         {"x.bed": EARLIER, "t.txt": EARLIER}),
        ("plain-genome-bed-stdout", plain_genome_new,
         ["-q", "m.fa", "s.fa", "-", "0", "rc", "bed"], "o.txt", 2, refused, {"o.txt": b""}),
        ("plain-ids-empty-first-word", space_first, ["--plain-ids"] + bed_args, None, 2,
         b"ortanik: sequence id ' chr1' cannot place sites in BED records: its first word "
         b"(the chromosome) is empty\n", {"x.bed": EARLIER}),
        # The first word is the id of the tabular records too: no shifted fields.
        ("plain-ids-tab-in-id", tab_desc, ["-q", "--plain-ids", "m.fa", "s.fa", "o.txt", "0",
                                           "norc", "nobed"], None, 0, b"",
         {"o.txt": b"chr2\t3\tm,ACG\tACG\n"}),
        ("plain-ids-tab-in-id-bed", tab_desc, ["-q", "--plain-ids", "m.fa", "s.fa", "o.txt", "0",
                                               "norc", "bed"], None, 0, b"",
         {"o.txt": b"chr2\t3\t6\tACG\t1\t+\tsense\tm,ACG\tchr2\t3\n"}),
    ]


def threads_cannot_start():
    """Workers that cannot start (as uid 12346 with three threads allowed: two start, the sanitizers still find room at the end): the message
    names the step, and the output is as it was. As root only."""
    if os.geteuid() != 0:
        print("note: not root, the thread case is skipped")
        return
    import resource

    def one_process():
        os.setgroups([])
        os.setgid(12346)  # a uid of its own: the limit counts every process of the uid
        os.setuid(12346)
        resource.setrlimit(resource.RLIMIT_NPROC, (3, 3))
    d = fresh("threads-cannot-start")
    os.chmod(TOP, 0o755)
    os.chmod(d, 0o777)
    write(d, "out.txt", EARLIER)
    for name in ("m.fa", "s.fa", "out.txt"):
        os.chmod(os.path.join(d, name), 0o666)
    got = subprocess.run([runnable_copy(BINARY, TOP), "-q", "-t", "8", "m.fa", "s.fa", "out.txt",
                          "0", "rc", "nobed"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                         preexec_fn=one_process)
    with open(os.path.join(d, "out.txt"), "rb") as f:
        out = f.read()
    check(got.returncode == 2 and got.stderr ==
          b"ortanik: cannot start 8 threads: Resource temporarily unavailable\n" and out == EARLIER,
          "threads cannot start: %d %r %r" % (got.returncode, got.stderr, out))


def sites_cannot_be_reserved():
    """The site bound (256 MiB) cannot be reserved under a 200 MB address-space limit: the
    message names the step, and the output is as it was. Not under the sanitizers, whose
    own memory the limit would cut."""
    if "ASAN_OPTIONS" in os.environ:
        print("note: sanitized run, the reservation case is skipped")
        return
    import resource
    d = fresh("sites-cannot-be-reserved")
    write(d, "m.fa", b">m\nA\n")
    write(d, "s.fa", b">s\n" + b"A" * 2000000 + b"\n")
    write(d, "out.txt", EARLIER)
    got = subprocess.run([BINARY, "-q", "m.fa", "s.fa", "out.txt", "0", "norc", "nobed"], cwd=d,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                               (200 << 20, 200 << 20)))
    with open(os.path.join(d, "out.txt"), "rb") as f:
        out = f.read()
    check(got.returncode == 2 and got.stderr ==
          b"ortanik: cannot reserve 256 MiB for a record's sites held in memory: "
          b"std::bad_alloc\n" and out == EARLIER,
          "sites cannot be reserved: %d %r %r" % (got.returncode, got.stderr, out[:40]))


TOP = fresh_dir("outputs")
try:
    threads_cannot_start()
    sites_cannot_be_reserved()
    run_rows(first_id_rows())
    run_rows(standard_output_rows())
    run_rows(summary_rows())
    run_rows(early_refusal_rows())
finally:
    if failures:
        print("directory kept: " + TOP)
    else:
        shutil.rmtree(TOP, ignore_errors=True)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
