#!/usr/bin/env python3
"""workflow/Snakefile against one ortanik run over the same input.

Each mode runs Snakemake's local executor in a fresh temporary directory
(its .snakemake/ folder included) and compares the gathered file with the
output of a single run, byte for byte:

  records   the example scattered one record a job (batch=1), tabular and
            BED output
  bytes     generated records of varied sizes scattered by size (job_bytes),
            the jobs those sizes give, a record larger than a job alone, the
            default size (the example is one job), `options` reaching every
            job (-i on soft-masked records, --plain-ids), and settings the
            workflow refuses with their reason
  threads   through a submit command that records what each job asks for:
            every job reserves the threads that `options` asks -t for, in
            each spelling of -t, and ortanik runs with that many
  files     the example split over a directory (one file gzip-compressed, one
            file the pattern does not take), tabular and BED output
  edge      records whose cut is easy to get wrong (header without '>',
            descriptions, repeated and empty ids, empty sequence, CR LF, blank
            and '>'-holding lines, no final line feed) in paths with spaces;
            an empty file; and gzip, bzip2, xz and zstd files (one that
            begins with a skippable frame among them), which cannot be cut
            and must fail the workflow with their reason
  cluster   the records scatter through Snakemake's cluster executor, every
            job a separate Snakemake process as on a cluster node
  faidx     the record index against samtools faidx on the example (no
            Snakemake): the same records, names and sequence offsets

Usage: workflow_test.py ORTANIK SOURCE_DIR MODE. Exit 77 (skip) when
snakemake (or, for faidx, samtools) is not installed.
"""
import bz2
import gzip
import lzma
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from testlib import diff, fresh_dir  # noqa: E402

SKIP = 77
ORTANIK, SOURCE = sys.argv[1], sys.argv[2]
SNAKEFILE = os.path.join(SOURCE, "workflow", "Snakefile")
RECORDS_PY = os.path.join(SOURCE, "workflow", "scripts", "fasta_records.py")
MOTIFS = os.path.join(SOURCE, "examples", "motifs.fa")
PROMOTERS = os.path.join(SOURCE, "examples", "promoters.fa")

EDGE = (b"no header mark: the first line is a header all the same\n"
        b"ACGTCAGGTAAGTACGT\n"
        b">hg18_chr1_100_200_+ a description  with spaces\n"
        b"CAGGTAAG\nTGTATCCTTT\n"            # sites across the line break
        b">dup\nCAGGTAAGT\n"
        b">dup\ncagGTAAGTCAGGTACGT\n"
        b">empty sequence\n"
        b">\nCAGGTAAGT\n"                    # empty id
        b">crlf\r\nCAGGTAAGT\r\nGTATCCTTT\r\n"
        b">blank line inside\nCAGG\n\nTAAGT\n"
        b">a '>' not at a line start > here\nGTATC>CTTT GTATCCTTT\n"
        b">no final line feed\nGTATCCTTT")


KEPT = None  # the run's directory, left in place when a check fails


def fail(message):
    print("FAIL: " + message + (f"\n(the runs are kept in {KEPT})" if KEPT else ""))
    sys.exit(1)


def single_run(tmp, seq, bed, options=()):
    """Output bytes and sequence count of one ortanik run over `seq`."""
    out = os.path.join(tmp, "single.txt")
    run = subprocess.run([ORTANIK, *options, MOTIFS, seq, out, "1", "rc", bed],
                         capture_output=True, check=True)
    # The last progress line holds the count; no record read, no line.
    counts = re.findall(rb"\d+ sites found in (\d+) sequences", run.stdout)
    with open(out, "rb") as f:
        return f.read(), int(counts[-1]) if counts else 0


def workflow(tmp, name, extra=(), env=None, check=True, **config):
    """Runs the Snakefile in tmp/name; returns (gathered bytes or None, run)."""
    rundir = os.path.join(tmp, name)
    os.mkdir(rundir)
    settings = dict(ortanik=ORTANIK, motifs=MOTIFS, budget=1, rc="rc", output="gathered.txt")
    settings.update(config)
    cmd = ["snakemake", "-s", SNAKEFILE, "--directory", rundir, "--quiet",
           *extra, "--config", *(f"{k}={v}" for k, v in settings.items())]
    run = subprocess.run(cmd, capture_output=True, env=env)
    if check and run.returncode != 0:
        fail(f"{name}: snakemake exited {run.returncode}\n" + run.stderr.decode(errors="replace"))
    path = os.path.join(rundir, "gathered.txt")
    if not os.path.exists(path):
        return None, run
    with open(path, "rb") as f:
        return f.read(), run


def jobs_run(tmp, name, kind):
    return len(os.listdir(os.path.join(tmp, name, "ortanik-scatter", "logs", kind)))


def compare(name, gathered, single):
    if gathered != single:
        fail(f"{name}: the gathered file is not the single run's output\n"
             + diff("gathered file", single, gathered))
    print(f"{name}: {len(single.splitlines())} lines, identical")


def scatter_case(tmp, name, seq, single_seq, kind, jobs, extra=(), env=None,
                 forms=("nobed", "bed"), **config):
    for bed in forms:
        single, _ = single_run(tmp, single_seq, bed)
        if not single:
            fail(f"{name}: the single run found no site; the comparison would show nothing")
        gathered, run = workflow(tmp, f"{name}-{bed}", extra, env, input=seq, bed=bed, **config)
        if gathered is None:
            fail(f"{name}-{bed}: no gathered file")
        compare(f"{name}-{bed}", gathered, single)
        if jobs_run(tmp, f"{name}-{bed}", kind) != jobs:
            fail(f"{name}-{bed}: {jobs_run(tmp, f'{name}-{bed}', kind)} jobs, not {jobs}")
    return run


def mode_records(tmp):
    scatter_case(tmp, "records", PROMOTERS, PROMOTERS, "records", 6, ["--cores", "2"], batch=1)


def record_sizes(data):
    """The byte length of each record as ortanik reads them: the first line
    opens a record, and so does every later line that begins with '>'."""
    starts = [0] + [m.start() + 1 for m in re.finditer(rb"\n>", data)]
    return [b - a for a, b in zip(starts, starts[1:] + [len(data)])] if data else []


def jobs_by_size(sizes, limit):
    """Consecutive records while their bytes fit in `limit`, at least one a job."""
    jobs, used = 0, None
    for size in sizes:
        if used is not None and used + size <= limit:
            used += size
        else:
            jobs, used = jobs + 1, size
    return jobs


def mode_bytes(tmp):
    rng = random.Random(19)
    records = []
    for n in range(40):
        # Mostly short records, a few long ones, one far longer than a job.
        length = 30000 if n == 17 else rng.choice([0, 50, 200, 900, 3000])
        seq = "".join(rng.choice("ACGTacgt") for _ in range(length))
        for _ in range(length // 300):
            at = rng.randrange(max(1, length - 9))
            seq = seq[:at] + rng.choice(["CAGGTAAGT", "gtatccttt", "CAGGTACGT"]) + seq[at + 9:]
        lines = "".join(seq[i:i + 70] + "\n" for i in range(0, len(seq), 70))
        # (An id with words after the strand places no site in BED records.)
        records.append(f">hg18_chr{n}_{1000 * n}_{1000 * n + length}_{'+-'[n % 2]}\n"
                       + lines)
    data = "".join(records).encode()
    seq = os.path.join(tmp, "sized.fa")
    with open(seq, "wb") as f:
        f.write(data)
    sizes = record_sizes(data)
    for limit in ("5000", "12k", "0.02M"):
        want = jobs_by_size(sizes, {"5000": 5000, "12k": 12000, "0.02M": 20000}[limit])
        if not 3 < want < len(sizes):
            fail(f"bytes: {want} jobs of {limit} bytes would not test the cut")
        scatter_case(tmp, f"bytes {limit}", seq, seq, "records", want, ["--cores", "3"],
                     job_bytes=limit)

    # options reach every job: -i finds the lower-case sites, and the
    # gathered file is the single run's with the same options.
    for options in (["-i"], ["-i", "--plain-ids"]):
        for bed in ("nobed", "bed"):
            single, _ = single_run(tmp, seq, bed, options)
            without, _ = single_run(tmp, seq, bed)
            if single == without:
                fail(f"bytes: {options} change nothing on the test data")
            name = f"bytes {'_'.join(options)} {bed}"
            gathered, _ = workflow(tmp, name, ["--cores", "3"], input=seq, bed=bed,
                                   job_bytes=5000, options=" ".join(options))
            compare(name, gathered, single)

    # Without job_bytes a job holds 50 MB: the example is one job.
    single, _ = single_run(tmp, PROMOTERS, "bed")
    gathered, _ = workflow(tmp, "bytes default", ["--cores", "2"], input=PROMOTERS, bed="bed")
    compare("bytes default", gathered, single)
    if jobs_run(tmp, "bytes default", "records") != 1:
        fail(f"bytes default: {jobs_run(tmp, 'bytes default', 'records')} jobs, not 1")

    # Settings that cannot work are refused before any job, with the reason.
    for name, config, reason in (
            ("summary", dict(options="-q --summary s.tsv"), b"--summary is not passed to the jobs"),
            ("bad threads", dict(options="-t x"), b"invalid thread count 'x'"),
            ("bad size", dict(job_bytes="lots"), b"job_bytes must be a size"),
            ("zero size", dict(job_bytes=0), b"job_bytes must be 1 byte or more"),
            ("negative batch", dict(batch=-1), b"batch must be 0"),
    ):
        gathered, run = workflow(tmp, "refused " + name, ["--cores", "2"], check=False,
                                 input=PROMOTERS, bed="nobed", **config)
        if run.returncode == 0 or gathered is not None or reason not in run.stderr:
            fail(f"refused {name}: status {run.returncode}, stderr:\n"
                 + run.stderr.decode(errors="replace"))
        print(f"refused {name}: with its reason")


# A stand-in for sbatch: records the CPUs a job asks for, then runs the job
# script to its end (as sbatch --wait would).
SUBMIT = """import subprocess, sys
with open(sys.argv[1], "a") as log:
    log.write(sys.argv[2] + "\\n")
sys.exit(subprocess.call(["bash", sys.argv[3]]))
"""
# A stand-in for ortanik: records its -t value, then runs the real one.
WRAPPER = """#!/bin/sh
printf '%s\\n' "$2" >> "{log}"
[ "$1" = -t ] || {{ echo "not run with -t first: $*" >&2; exit 9; }}
exec "{ortanik}" "$@"
"""


def mode_threads(tmp):
    env = dict(os.environ, CI="true")
    submit = os.path.join(tmp, "submit.py")
    with open(submit, "w") as f:
        f.write(SUBMIT)
    single, _ = single_run(tmp, PROMOTERS, "bed")
    for n, options in enumerate(["-t 3", "-qt3", "-q --threads=3", "--thr 3 -i", "-t 7 -t 3",
                                 "-i -q -t 3"]):
        asked, ran = os.path.join(tmp, f"asked{n}"), os.path.join(tmp, f"ran{n}")
        wrapper = os.path.join(tmp, f"ortanik{n}")
        with open(wrapper, "w") as f:
            f.write(WRAPPER.format(log=ran, ortanik=os.path.abspath(ORTANIK)))
        os.chmod(wrapper, 0o755)
        name = f"threads-{n}"  # no space: the submit command gets the job script unquoted
        want = single if "-i" not in options else single_run(tmp, PROMOTERS, "bed", ["-i"])[0]
        gathered, _ = workflow(tmp, name, ["--jobs", "6", "--cluster-sync",
                                           f"{sys.executable} {submit} {asked} {{threads}}"],
                               env, input=PROMOTERS, bed="bed", batch=2, options=options,
                               ortanik=wrapper)
        compare(name, gathered, want)
        with open(asked) as f:
            asks = f.read().split()
        with open(ran) as f:
            runs = f.read().split()
        # The index and gather jobs ask for one; the three scan jobs for 3.
        # Inside a job Snakemake gives a rule at most the cores the job's
        # machine has, so on one of 2 cores ortanik runs with -t 2.
        ran_with = str(min(3, len(os.sched_getaffinity(0))))
        if sorted(asks) != ["1", "1", "3", "3", "3"] or runs != [ran_with] * 3:
            fail(f"{name} ({options!r}): jobs asked for {asks} CPUs, ortanik ran with -t {runs}")
        print(f"{name} ({options!r}): each scan job asked for 3 CPUs and ran -t {ran_with}")


def mode_files(tmp):
    # Byte order of the names puts chr10 between chr1 and chr2: the files
    # joined in that order are the example again.
    seqdir = os.path.join(tmp, "seqs")
    os.mkdir(seqdir)
    with open(PROMOTERS, "rb") as f:
        records = re.split(rb"(?m)^(?=>)", f.read())[1:]
    if len(records) != 6 or not all(r.endswith(b"\n") for r in records):
        fail("files: the example no longer is six records ending in a line feed")
    # Every suffix ortanik reads is in the default pattern: .bz2 and .xz files were
    # left out, and the run reported part of the sites as success.
    parts = {"chr1.fa": records[0:2], "chr10.fa.gz": records[2:3], "chr11.fa.bz2": records[3:4],
             "chr12.fasta.xz": records[4:5], "chr2 and more.fa": records[5:]}
    openers = {".gz": gzip.open, ".bz2": bz2.open, ".xz": lzma.open}
    for fname, recs in parts.items():
        data = b"".join(recs)
        opener = openers.get(os.path.splitext(fname)[1], open)
        with opener(os.path.join(seqdir, fname), "wb") as f:
            f.write(data)
    with open(os.path.join(seqdir, "notes.txt"), "wb") as f:
        f.write(b">not a sequence file of the pattern\nCAGGTAAGT\n")
    run = scatter_case(tmp, "files", seqdir, PROMOTERS, "files", 5, ["--cores", "2"],
                       scatter="files")
    # The file that no pattern takes is named.
    if (b"ortanik workflow: warning: 1 file(s) of '" + seqdir.encode() +
            b"' match no pattern and are not searched: 'notes.txt'\n") not in run.stderr:
        fail("files: no warning for notes.txt\n" + run.stderr.decode(errors="replace"))


def mode_cluster(tmp):
    # --cluster-sync runs each job script to its end, as sbatch --wait would;
    # CI=true makes Snakemake poll every second instead of every ten. BED
    # output only: the executor does not change what a job computes.
    env = dict(os.environ, CI="true")
    scatter_case(tmp, "cluster", PROMOTERS, PROMOTERS, "records", 6,
                 ["--jobs", "6", "--cluster-sync", "bash"], env, forms=("bed",), batch=1)


def mode_edge(tmp):
    edge = os.path.join(tmp, "edge records.fa")  # a space for the job's shell
    with open(edge, "wb") as f:
        f.write(EDGE)
    # The cut points must not depend on where the reads of the file end.
    sys.path.insert(0, os.path.dirname(RECORDS_PY))
    sys.dont_write_bytecode = True  # nothing written into the source tree
    import fasta_records
    with open(edge, "rb") as f:
        whole = list(fasta_records.record_starts(f))
    for chunk in range(1, len(EDGE) + 1):
        fasta_records.CHUNK = chunk
        with open(edge, "rb") as f:
            if list(fasta_records.record_starts(f)) != whole:
                fail(f"edge: other record starts when the file is read {chunk} bytes at a time")
    single, count = single_run(tmp, edge, "nobed")
    # Spaces in the paths: the jobs quote them, and the gather is a script
    # because Snakemake 7 starts run blocks with an unquoted cd.
    gathered, _ = workflow(tmp, "edge run", ["--cores", "2"], input=edge, bed="nobed", batch=1)
    compare("edge", gathered, single)
    if jobs_run(tmp, "edge run", "records") != count:
        fail(f"edge: {jobs_run(tmp, 'edge run', 'records')} jobs for the {count} records ortanik read")
    # Four records a job: the last job has two.
    gathered, _ = workflow(tmp, "edge batch", ["--cores", "2"], input=edge, bed="nobed", batch=4)
    compare("edge batch", gathered, single)
    if jobs_run(tmp, "edge batch", "records") != (count + 3) // 4:
        fail(f"edge batch: {jobs_run(tmp, 'edge batch', 'records')} jobs for {count} records")

    empty = os.path.join(tmp, "empty.fa")
    open(empty, "wb").close()
    single, _ = single_run(tmp, empty, "bed")
    gathered, _ = workflow(tmp, "empty", ["--cores", "2"], input=empty, bed="bed")
    compare("empty", gathered, single)

    # Every compressed format ortanik reads is refused, with the reason. A
    # zstd file may begin with a skippable frame (pzstd writes one first):
    # magic 0x184D2A5?, a 4-byte length, that many bytes.
    skippable = struct.pack("<II", 0x184D2A53, 4) + b"\0\0\0\0"
    packed = {"gzip": gzip.compress(EDGE), "bzip2": bz2.compress(EDGE),
              "xz": lzma.compress(EDGE)}
    if shutil.which("zstd"):
        frame = subprocess.run(["zstd", "-q", "-c"], input=EDGE, capture_output=True,
                               check=True).stdout
        packed["zstd"] = frame
        packed["zstd skippable"] = skippable + frame
    else:
        packed["zstd skippable"] = skippable + b"\x28\xb5\x2f\xfd"
    for kind, data in packed.items():
        path = os.path.join(tmp, "edge.fa." + kind.replace(" ", "-"))
        with open(path, "wb") as f:
            f.write(data)
        gathered, run = workflow(tmp, kind, ["--cores", "2"], check=False, input=path,
                                 bed="nobed")
        if run.returncode == 0 or gathered is not None:
            fail(f"{kind}: a compressed file was scattered by record")
        reason = f"fasta_records: cannot cut '{path}' into records: it is {kind.split()[0]} data"
        if reason.encode() not in run.stderr:
            fail(f"{kind}: the reason is not shown:\n" + run.stderr.decode(errors="replace"))
        print(f"{kind}: refused with its reason")


def mode_faidx(tmp):
    if shutil.which("samtools") is None:
        print("samtools is not installed: skipped")
        sys.exit(SKIP)
    fasta = os.path.join(tmp, "promoters.fa")
    shutil.copy(PROMOTERS, fasta)
    index = os.path.join(tmp, "records.tsv")
    subprocess.run([sys.executable, RECORDS_PY, "index", fasta, index], check=True)
    subprocess.run(["samtools", "faidx", fasta], check=True)
    with open(index, "rb") as f:
        ours = [line.rstrip(b"\n").split(b"\t", 3) for line in f]
    with open(fasta + ".fai", "rb") as f:
        fai = [line.split(b"\t") for line in f]
    if len(ours) != len(fai):
        fail(f"faidx: {len(ours)} records, samtools has {len(fai)}")
    for (n, start, length, header), (name, seqlen, seqoff, *_) in zip(ours, fai):
        # faidx's offset is that of the first base: just past the header line.
        if header.split()[0] != name or int(start) + 1 + len(header) + 1 != int(seqoff):
            fail(f"faidx: record {n.decode()} at {start.decode()} ({header!r}); "
                 f"samtools: {name!r}, sequence at {seqoff.decode()}")
        piece = os.path.join(tmp, "piece.fa")
        subprocess.run([sys.executable, RECORDS_PY, "cut", fasta, index, n, n, piece], check=True)
        with open(piece, "rb") as f:
            lines = f.read().split(b"\n")
        if len(b"".join(lines[1:])) != int(seqlen) or os.path.getsize(piece) != int(length):
            fail(f"faidx: record {n.decode()} cut to a piece of the wrong size")
    print(f"faidx: {len(ours)} records agree")


MODES = {"records": mode_records, "bytes": mode_bytes, "threads": mode_threads,
         "files": mode_files, "cluster": mode_cluster,
         "edge": mode_edge, "faidx": mode_faidx}

if __name__ == "__main__":
    mode = sys.argv[3]
    if mode != "faidx" and shutil.which("snakemake") is None:
        print("snakemake is not installed: skipped")
        sys.exit(SKIP)
    tmp = KEPT = fresh_dir("workflow")
    MODES[mode](tmp)  # a failure exits and leaves the directory to look at
    shutil.rmtree(tmp)
