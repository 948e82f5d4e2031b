#!/usr/bin/env python3
"""Fault tests: the real binary under the faults a batch tool meets in the
wild (killed runs, full disks, paths that are directories, pipes, broken BED
steps, CR LF files). Each case runs in a fresh directory and checks the exit
status, standard output (timestamps masked), standard error and every file
left behind.

Usage: fault_test.py ORTANIK [unittest arguments, e.g. a test class name]
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir, mask  # noqa: E402

ORTANIK = None

MALFORMED = (b"ortanik: sequence id 'bad_1_2_3' cannot place sites in BED records: it has 4 "
             b"'_'-separated parts, not five or more as in hg18_chr6_122208322_122209078_+ "
             b"(--plain-ids reads every id as a chromosome name)\n")

MOTIFS = b">m\nACG\n"
# Three records with sites; the second id has only four parts.
THREE_RECORDS = (b">hg18_chr1_100_200_+\nACGTACG\n"
                 b">bad_1_2_3\nACG\n"
                 b">hg18_chr2_10_20_-\nACG\n")
THREE_TABULAR = (b"hg18_chr1_100_200_+\t0\tm,ACG\tACG\n"
                 b"hg18_chr1_100_200_+\t4\tm,ACG\tACG\n"
                 b"bad_1_2_3\t0\tm,ACG\tACG\n"
                 b"hg18_chr2_10_20_-\t0\tm,ACG\tACG\n")


def log(message):
    return b"[TIME] " + message + b"\n"


def progress(sites, sequences):
    return b"\r[TIME] %d sites found in %d sequences             " % (sites, sequences)


class Case(unittest.TestCase):
    """A fresh directory per test, with helpers to fill, run and inspect it."""

    def setUp(self):
        self.dir = fresh_dir("fault")

    def tearDown(self):
        # A subtest loop calls tearDown and setUp itself and may stop between them.
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self):
        """Every entry left in the directory: file name -> bytes, directory -> 'dir'."""
        found = {}
        for top, dirs, names in os.walk(self.dir):
            for d in dirs:
                found[os.path.relpath(os.path.join(top, d), self.dir)] = "dir"
            for n in names:
                full = os.path.join(top, n)
                rel = os.path.relpath(full, self.dir)
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as f:
                        found[rel] = f.read()
                else:
                    found[rel] = "special"
        return found

    def run_ortanik(self, *args, stdin=None, timeout=120):
        done = subprocess.run([ORTANIK, *args], cwd=self.dir, stdin=stdin,
                              capture_output=True, timeout=timeout)
        return done.returncode, mask(done.stdout), done.stderr

    def assertRun(self, args, status, stdout, stderr=b"", **kw):
        got = self.run_ortanik(*args, **kw)
        self.assertEqual(got, (status, stdout, stderr),
                         "ortanik " + " ".join(args) + "\n" + diff("stdout", stdout, got[1])
                         + diff("stderr", stderr, got[2]))


class KilledRun(Case):
    """SIGKILL part way through a large input leaves only whole tabular
    records, a prefix of what a full run writes, and no BED file."""

    def setUp(self):
        super().setUp()
        rng = random.Random(6)
        self.records = []
        for i in range(300):
            seq = bytes(rng.choice(b"ACGT") for _ in range(8000))
            lines = b"".join(seq[at:at + 60] + b"\n" for at in range(0, len(seq), 60))
            self.records.append(b">hg18_chr%d_%d_%d_+\n" % (i + 1, i * 10000, i * 10000 + 8000)
                                + lines)
        self.write("seq.fa", b"".join(self.records))
        self.write("motifs.fa", b">a\nACGT\n>b\nGGATC\n")
        status, _, stderr = self.run_ortanik("motifs.fa", "seq.fa", "full.txt", "1", "rc", "nobed")
        self.assertEqual((status, stderr), (0, b""))
        self.full = self.read("full.txt")
        self.assertGreater(self.full.count(b"\n"), 100000)

    def start(self, sequence_path):
        return subprocess.Popen([ORTANIK, "motifs.fa", sequence_path, "out.txt", "1", "rc", "bed"],
                                cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill(self, proc):
        proc.send_signal(signal.SIGKILL)
        self.assertEqual(proc.wait(timeout=60), -signal.SIGKILL)

    def wait_for_output(self, size, proc):
        """Polls until out.txt holds `size` bytes or more; returns its size."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                got = os.path.getsize(self.path("out.txt"))
                if got >= size:
                    return got
            except FileNotFoundError:
                pass
            time.sleep(0.001)
        return os.path.getsize(self.path("out.txt"))

    def test_kill_while_the_input_stalls(self):
        # The first 100 records reach the run through a FIFO, then the writer
        # stalls: every record of those 100 must be in the file, whole, while
        # the run waits for more, since each is written as soon as it is found.
        os.mkfifo(self.path("seq.fifo"))
        proc = self.start("seq.fifo")
        fed = b"".join(self.records[:100]) + b">"  # the '>' ends record 100
        want = self.full[:self.full.index(b"\nhg18_chr101_") + 1]
        with open(self.path("seq.fifo"), "wb") as fifo:
            fifo.write(fed)
            fifo.flush()
            self.assertEqual(self.wait_for_output(len(want), proc), len(want))
            time.sleep(0.2)
            self.kill(proc)
        self.assertEqual(self.read("out.txt"), want)
        self.assertEqual(sorted(self.files()),
                         ["full.txt", "motifs.fa", "out.txt", "seq.fa", "seq.fifo"])

    def test_kill_at_a_busy_moment(self):
        proc = self.start("seq.fa")
        self.wait_for_output(len(self.full) // 10, proc)
        self.kill(proc)
        killed = self.read("out.txt")
        self.assertLess(len(killed), len(self.full), "the kill must land during the scan")
        self.assertTrue(self.full.startswith(killed), "the output is a prefix of a full run's")
        # One write() per record leaves whole records, except that Linux stops
        # a write() between two pages when a SIGKILL is pending: a record that
        # spans a page boundary may then be cut exactly at that boundary.
        if not killed.endswith(b"\n"):
            self.assertEqual(len(killed) % 4096, 0, "only a page boundary cuts a record")
            killed = killed[:killed.rindex(b"\n") + 1]
        for line in killed.splitlines():
            self.assertEqual(line.count(b"\t"), 3, line)
        self.assertEqual(sorted(self.files()), ["full.txt", "motifs.fa", "out.txt", "seq.fa"])


class FailedPaths(Case):
    """Outputs that cannot be written and inputs that cannot be read: status
    2, one line on standard error, and no file created or changed."""

    def test_paths(self):
        logs = log(b"1 motifs loaded from motifs.fa") + log(
            b"1 motifs after expanding (mismatch/reverse-complement)")
        rows = [
            # (arguments, stdout, stderr, whether out.txt exists beforehand)
            # With bed a device as the output is refused before anything is
            # written (without bed, output_dev_full writes to it and fails).
            (["motifs.fa", "seq.fa", "/dev/full"], b"",
             b"ortanik: cannot write BED output to '/dev/full': not a regular file\n", False),
            (["motifs.fa", "seq.fa", "missing/out.txt"], logs,
             b"ortanik: cannot create output file 'missing/out.txt': No such file or directory\n",
             False),
            (["motifs.fa", "adir", "out.txt"], logs,
             b"ortanik: cannot read sequence file 'adir': Is a directory\n", True),
            (["adir", "seq.fa", "out.txt"], b"",
             b"ortanik: cannot read motif file 'adir': Is a directory\n", True),
            (["motifs.fa", "seq.fa", "adir"], logs,
             b"ortanik: cannot create output file 'adir': Is a directory\n", False),
        ]
        for args, stdout, stderr, existing in rows:
            with self.subTest(args=args):
                self.tearDown()
                self.setUp()
                self.write("motifs.fa", MOTIFS)
                self.write("seq.fa", THREE_RECORDS)
                os.mkdir(self.path("adir"))
                if existing:
                    self.write("out.txt", b"earlier results\n")
                before = self.files()
                self.assertRun(args + ["0", "norc", "bed"], 2, stdout, stderr)
                self.assertEqual(self.files(), before)


class Pipes(Case):
    """A pipe is a valid input: a FIFO fed by another process, /dev/stdin, a
    writer that delivers the file in small pieces. Each gives exactly the run
    on the regular file."""

    def setUp(self):
        super().setUp()
        rng = random.Random(7)
        records = []
        for i in range(40):
            seq = bytes(rng.choice(b"ACGT") for _ in range(rng.randrange(0, 3000)))
            lines = b"\n".join(seq[at:at + 70] for at in range(0, len(seq), 70))
            records.append(b">hg18_chr%d_%d_%d_-\n%s\n" % (i, i * 100, i * 100 + len(seq), lines))
        self.sequences = b"".join(records)
        self.write("seq.fa", self.sequences)
        self.write("motifs.fa", b">a\nACGTA\n>b\nTTT\n")
        status, self.stdout, stderr = self.run_ortanik("motifs.fa", "seq.fa", "want.txt",
                                                       "1", "rc", "bed")
        self.assertEqual((status, stderr), (0, b""))
        self.want = self.read("want.txt")
        self.assertGreater(self.want.count(b"\n"), 1000)

    def assertSameRun(self, args, stdin=None):
        status, stdout, stderr = self.run_ortanik(*args, "out.txt", "1", "rc", "bed", stdin=stdin)
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual(stdout, self.stdout.replace(b"motifs.fa", args[0].encode()))
        self.assertEqual(self.read("out.txt"), self.want)
        self.assertFalse(os.path.exists(self.path("out.txt.bed")))

    def feed_fifo(self, name, data, piece):
        """Starts a writer process that sends `data` into a new FIFO, `piece`
        bytes at a time with a pause between pieces (0: all at once)."""
        os.mkfifo(self.path(name))
        script = ("import sys, time\n"
                  "data = sys.stdin.buffer.read()\n"
                  "piece = int(sys.argv[2]) or len(data) or 1\n"
                  "with open(sys.argv[1], 'wb', buffering=0) as f:\n"
                  "    for at in range(0, len(data), piece):\n"
                  "        f.write(data[at:at + piece])\n"
                  "        if piece < len(data): time.sleep(0.0002)\n")
        writer = subprocess.Popen([sys.executable, "-c", script, self.path(name), str(piece)],
                                  stdin=subprocess.PIPE)
        writer.stdin.write(data)
        writer.stdin.close()
        return writer

    def test_fifo_fed_by_another_process(self):
        for piece in (0, 997):
            with self.subTest(piece=piece):
                writer = self.feed_fifo("seq%d.fifo" % piece, self.sequences, piece)
                self.assertSameRun(["motifs.fa", "seq%d.fifo" % piece])
                self.assertEqual(writer.wait(timeout=60), 0)

    def test_dev_stdin_as_sequence_and_as_motif_file(self):
        with open(self.path("seq.fa"), "rb") as f:
            self.assertSameRun(["motifs.fa", "/dev/stdin"], stdin=f)
        cat = subprocess.Popen(["cat", "seq.fa"], cwd=self.dir, stdout=subprocess.PIPE)
        self.assertSameRun(["motifs.fa", "/dev/stdin"], stdin=cat.stdout)
        cat.stdout.close()
        self.assertEqual(cat.wait(timeout=60), 0)
        cat = subprocess.Popen(["cat", "motifs.fa"], cwd=self.dir, stdout=subprocess.PIPE)
        self.assertSameRun(["/dev/stdin", "seq.fa"], stdin=cat.stdout)
        cat.stdout.close()
        self.assertEqual(cat.wait(timeout=60), 0)


class BedStep(Case):
    """A BED step that fails never replaces the tabular records."""

    def setUp(self):
        super().setUp()
        self.write("motifs.fa", MOTIFS)
        self.write("seq.fa", THREE_RECORDS)
        self.head = (log(b"1 motifs loaded from motifs.fa")
                     + log(b"1 motifs after expanding (mismatch/reverse-complement)")
                     + progress(2, 1) + progress(3, 2) + progress(4, 3) + b"\n"
                     + log(b"creating BED format output..."))

    def test_intermediate_path_is_a_directory(self):
        # A successful run never writes outfile.bed: the directory stays.
        os.mkdir(self.path("out.txt.bed"))
        good = THREE_RECORDS.replace(b"bad_1_2_3", b"hg18_chr3_1_4_+")
        self.write("seq.fa", good)
        got = self.run_ortanik("motifs.fa", "seq.fa", "out.txt", "0", "norc", "bed")
        self.assertEqual((got[0], got[2]), (0, b""))
        self.assertEqual(self.files(), {"motifs.fa": MOTIFS, "seq.fa": good,
                                        "out.txt": self.read("out.txt"), "out.txt.bed": "dir"})
        self.assertEqual(self.read("out.txt").count(b"\tsense\t"), 4)
        # After a malformed id the records made go to outfile.bed, which cannot
        # replace a directory: the message, and no new file is left.
        self.write("seq.fa", THREE_RECORDS)
        got = self.run_ortanik("motifs.fa", "seq.fa", "out.txt", "0", "norc", "bed")
        self.assertEqual((got[0], got[1]), (2, self.head))
        self.assertRegex(got[2], rb"^" + re.escape(MALFORMED) +
                         rb"ortanik: cannot rename BED file '\./\.ortanik\.\w{6}': Is a "
                         rb"directory \(to 'out\.txt\.bed'\)\n$")
        self.assertEqual(self.files(), {"motifs.fa": MOTIFS, "seq.fa": THREE_RECORDS,
                                        "out.txt": THREE_TABULAR, "out.txt.bed": "dir"})

    def test_malformed_id_half_way(self):
        self.assertRun(["motifs.fa", "seq.fa", "out.txt", "0", "norc", "bed"], 2,
                       self.head + log(b"Done"), MALFORMED)
        self.assertEqual(self.files(), {
            "motifs.fa": MOTIFS, "seq.fa": THREE_RECORDS, "out.txt": THREE_TABULAR,
            "out.txt.bed": b"chr1\t100\t103\tACG\t1\t+\tsense\tm,ACG\thg18_chr1_100_200_+\t0\n"
                           b"chr1\t104\t107\tACG\t1\t+\tsense\tm,ACG\thg18_chr1_100_200_+\t4\n"})


class Swaps(Case):
    """The output path turned into a link to an input after the inputs were checked, while
    the run waits for its motif file (a FIFO): the open output is found to be the input,
    and nothing is emptied."""

    def test_output_swapped_for_a_link_to_the_sequence_file(self):
        seq = b">hg18_chr1_100_200_+\n" + b"ACGTTGCA" * 20000 + b"\n"
        self.write("seq.fa", seq)
        self.write("out.txt", b"earlier results\n")
        os.mkfifo(self.path("motifs.fifo"))
        proc = subprocess.Popen([ORTANIK, "motifs.fifo", "seq.fa", "out.txt", "0", "norc",
                                 "nobed"], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        with open(self.path("motifs.fifo"), "wb") as fifo:
            # The run has opened its motif file, and so has checked its paths.
            os.remove(self.path("out.txt"))
            os.symlink("seq.fa", self.path("out.txt"))
            fifo.write(MOTIFS)
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(stderr, b"ortanik: refusing to write output file 'out.txt': it is the "
                                 b"sequence file 'seq.fa'\n")
        self.assertEqual(self.read("seq.fa"), seq)
        self.assertEqual(os.readlink(self.path("out.txt")), "seq.fa")


class WriteFaults(Case):
    """A write that fails on a regular output file (a file-size limit, a full file system)
    leaves the file cut back to its last whole line, then status 2 and the message."""

    def test_file_size_limit_cuts_back_to_whole_lines(self):
        import resource
        rng = random.Random(8)
        seq = bytes(rng.choice(b"ACGT") for _ in range(200000))
        self.write("seq.fa", b">hg18_chr1_0_200000_+\n" + seq + b"\n")
        self.write("motifs.fa", b">a\nACGT\n>b,1\nGGA\n")
        for threads in ("1", "3"):
            for bed in ("nobed", "bed"):
                for limit in (4096, 10000, 65537):
                    with self.subTest(threads=threads, bed=bed, limit=limit):
                        for name in ("out.txt", "out.txt.bed"):
                            if os.path.exists(self.path(name)):
                                os.remove(self.path(name))
                        done = subprocess.run(
                            [ORTANIK, "-q", "-t", threads, "motifs.fa", "seq.fa", "out.txt",
                             "1", "rc", bed],
                            cwd=self.dir, capture_output=True, timeout=120,
                            preexec_fn=lambda: resource.setrlimit(
                                resource.RLIMIT_FSIZE, (limit, limit)))
                        self.assertEqual(done.returncode, 2)
                        self.assertEqual(done.stderr, b"ortanik: cannot write output file "
                                                      b"'out.txt': File too large\n")
                        out = self.read("out.txt")
                        self.assertGreater(len(out), limit - 200)
                        self.assertTrue(out.endswith(b"\n"))
                        for line in out.splitlines():
                            self.assertEqual(line.count(b"\t"), 3, line)
                        self.assertEqual(sorted(self.files()), ["motifs.fa", "out.txt", "seq.fa"])


class SpillFaults(Case):
    """A record whose sites pass ORTANIK_SITE_BYTES goes through a temporary
    file in TMPDIR, on every route (keys of the table-free search, its
    labelled sites for a motif with N, -d, -g 1, and the summary): the output
    is that of a run that holds them all, a file that cannot be made or
    written is status 2 and one line naming it, and no file is left in
    TMPDIR, a killed run's included."""

    # name -> (options, motif file); the output and summary files are
    # out.txt and summary.txt
    ROUTES = {
        "keys": ([], b">a\nACGTA\n>b,1\nGGAT\n"),
        "labelled": ([], b">a\nACGTA\n>n\nGGNAT\n"),
        "codes": (["-d"], b">a\nACGYA\n>b\nGGAT\n"),
        "gaps": (["-g", "1"], b">a\nACGTA\n>b,1\nGGAT\n"),
        "summary": (["--summary", "summary.txt"], b">a\nACGTA\n>b,1\nGGAT\n"),
    }

    def setUp(self):
        super().setUp()
        rng = random.Random(22)
        seq = bytes(rng.choice(b"ACGT") for _ in range(60000))
        lines = b"".join(seq[at:at + 60] + b"\n" for at in range(0, len(seq), 60))
        self.write("seq.fa", b">hg18_chr1_0_60000_+\n" + lines + b">hg18_chr2_0_3_+\nACG\n")
        os.mkdir(self.path("tmp"))
        self.full = {}
        self.warnings = {}  # the motif file's: N in a motif
        for route, (options, motifs) in self.ROUTES.items():
            self.write("motifs_%s.fa" % route, motifs)
            status, _, stderr = self.run_ortanik("-q", *options, "motifs_%s.fa" % route,
                                                 "seq.fa", "full.txt", "2", "rc", "nobed")
            self.assertEqual(status, 0)
            self.assertEqual(stderr.count(b"\n"), 1 if route == "labelled" else 0, stderr)
            self.warnings[route] = stderr
            self.full[route] = self.read("full.txt")
            if route == "summary":
                self.full_summary = self.read("summary.txt")
                os.remove(self.path("summary.txt"))

    def run_spilled(self, route, threads, tmpdir, bound="4096", limit=None):
        options, _ = self.ROUTES[route]
        env = dict(os.environ, TMPDIR=tmpdir, ORTANIK_SITE_BYTES=bound,
                   ORTANIK_CHUNK_BYTES="5000")
        import resource
        done = subprocess.run(
            [ORTANIK, "-q", "-t", threads, *options, "motifs_%s.fa" % route, "seq.fa", "out.txt",
             "2", "rc", "nobed"],
            cwd=self.dir, env=env, capture_output=True, timeout=120,
            preexec_fn=None if limit is None else lambda: resource.setrlimit(
                resource.RLIMIT_FSIZE, (limit, limit)))
        return done.returncode, done.stderr

    def test_spilled_runs_give_the_same_output(self):
        for route in self.ROUTES:
            for threads in ("1", "4"):
                with self.subTest(route=route, threads=threads):
                    self.assertEqual(self.run_spilled(route, threads, self.path("tmp")),
                                     (0, self.warnings[route]))
                    self.assertEqual(self.read("out.txt"), self.full[route])
                    if route == "summary":
                        self.assertEqual(self.read("summary.txt"), self.full_summary)
                    self.assertEqual(os.listdir(self.path("tmp")), [])

    def test_a_temporary_file_that_cannot_be_made_or_written(self):
        self.write("plain", b"")
        tmp = self.path("tmp")
        cases = [(self.path("missing"), None, b"create", b"No such file or directory"),
                 (self.path("plain"), None, b"create", b"Not a directory"),
                 (tmp, 20000, b"write", b"File too large")]
        for route in self.ROUTES:
            for threads in ("1", "4"):
                for tmpdir, limit, step, reason in cases:
                    with self.subTest(route=route, threads=threads, tmpdir=tmpdir, limit=limit):
                        status, stderr = self.run_spilled(route, threads, tmpdir, bound="100000",
                                                          limit=limit)
                        self.assertEqual(status, 2)
                        self.assertEqual(stderr, self.warnings[route] + b"ortanik: cannot " + step
                                         + b" temporary file '" + tmpdir.encode() + b"': "
                                         + reason + b"\n")
                        self.assertEqual(os.listdir(tmp), [])

    def test_a_killed_run_leaves_no_temporary_file(self):
        for route in self.ROUTES:
            options, _ = self.ROUTES[route]
            for sig in (signal.SIGTERM, signal.SIGKILL):
                with self.subTest(route=route, sig=sig):
                    env = dict(os.environ, TMPDIR=self.path("tmp"), ORTANIK_SITE_BYTES="64")
                    proc = subprocess.Popen(
                        [ORTANIK, "-q", *options, "motifs_%s.fa" % route, "seq.fa", "out.txt",
                         "2", "rc", "nobed"],
                        cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
                    time.sleep(0.05)
                    proc.send_signal(sig)
                    proc.wait(timeout=60)
                    self.assertEqual(os.listdir(self.path("tmp")), [])


class LineEnds(Case):
    """CR LF files and ids with descriptions: a carriage return that ends a line
    is part of the line end, in ids, motifs and sequences alike, and a
    description is part of the id (and so of its fifth id part, the strand,
    which is then not "+")."""

    SEQ = b">hg18_chr1_100_200_+\r\nTTACG\r\nACG\r\n>hg18_chr2_0_50_-\r\nACGACG\r\n"

    def test_line_ends(self):
        rows = [
            # (motif file, budget, BED switch, variant count, output file, warnings)
            (b">m\r\nACG\r\n", "0", "bed", b"1",
             b"chr1\t102\t105\tACG\t1\t+\tsense\tm,ACG\thg18_chr1_100_200_+\t2\n"
             b"chr1\t105\t108\tACG\t1\t+\tsense\tm,ACG\thg18_chr1_100_200_+\t5\n"
             b"chr2\t47\t50\tACG\t1\t-\tsense\tm,ACG\thg18_chr2_0_50_-\t0\n"
             b"chr2\t44\t47\tACG\t1\t-\tsense\tm,ACG\thg18_chr2_0_50_-\t3\n", b""),
            (b">m desc\nACG\n", "0", "nobed", b"1",
             b"hg18_chr1_100_200_+\t2\tm desc,ACG\tACG\n"
             b"hg18_chr1_100_200_+\t5\tm desc,ACG\tACG\n"
             b"hg18_chr2_0_50_-\t0\tm desc,ACG\tACG\n"
             b"hg18_chr2_0_50_-\t3\tm desc,ACG\tACG\n", b""),
            # The motif's line-end CR is no position of it: one base at budget 1
            # gives four variants, which match every base.
            (b">m\r\nG\r\n", "1", "nobed", b"4",
             b"hg18_chr1_100_200_+\t2\tm,A,G1A\tA\n"
             b"hg18_chr1_100_200_+\t5\tm,A,G1A\tA\n"
             b"hg18_chr1_100_200_+\t3\tm,C,G1C\tC\n"
             b"hg18_chr1_100_200_+\t6\tm,C,G1C\tC\n"
             b"hg18_chr1_100_200_+\t4\tm,G\tG\n"
             b"hg18_chr1_100_200_+\t7\tm,G\tG\n"
             b"hg18_chr1_100_200_+\t0\tm,T,G1T\tT\n"
             b"hg18_chr1_100_200_+\t1\tm,T,G1T\tT\n"
             b"hg18_chr2_0_50_-\t0\tm,A,G1A\tA\n"
             b"hg18_chr2_0_50_-\t3\tm,A,G1A\tA\n"
             b"hg18_chr2_0_50_-\t1\tm,C,G1C\tC\n"
             b"hg18_chr2_0_50_-\t4\tm,C,G1C\tC\n"
             b"hg18_chr2_0_50_-\t2\tm,G\tG\n"
             b"hg18_chr2_0_50_-\t5\tm,G\tG\n",
             b"ortanik: warning: mismatch budget 1 is at or above the length of motif 'm' "
             b"(1 base): every 1-base window of A, C, G and T matches it\n"),
        ]
        for motifs, budget, bed, variants, output, warnings in rows:
            with self.subTest(motifs=motifs, budget=budget):
                self.tearDown()
                self.setUp()
                self.write("motifs.fa", motifs)
                self.write("seq.fa", self.SEQ)
                status, stdout, stderr = self.run_ortanik("motifs.fa", "seq.fa", "out.txt",
                                                          budget, "norc", bed)
                self.assertEqual((status, stderr), (0, warnings))
                self.assertIn(log(variants + b" motifs after expanding "
                                  b"(mismatch/reverse-complement)"), stdout)
                self.assertTrue(stdout.endswith(log(b"Done")))
                self.assertEqual(self.files(), {"motifs.fa": motifs, "seq.fa": self.SEQ,
                                                "out.txt": output})


if __name__ == "__main__":
    ORTANIK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
