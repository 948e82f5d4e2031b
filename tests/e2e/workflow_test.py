#!/usr/bin/env python3
"""workflow/Snakefile against one ortanik run over the same input.

Each mode runs Snakemake's local executor in a fresh temporary directory
(its .snakemake/ folder included) and compares the gathered file with the
output of a single run, byte for byte:

  records   the example scattered by record, tabular and BED output
  files     the example split over a directory (one file gzip-compressed, one
            file the pattern does not take), tabular and BED output
  edge      records whose cut is easy to get wrong (header without '>',
            descriptions, repeated and empty ids, empty sequence, CR LF, blank
            and '>'-holding lines, no final line feed) in paths with spaces;
            an empty file; and a gzip file, which cannot be cut and must fail
            the workflow
  cluster   the records scatter through Snakemake's cluster executor, every
            job a separate Snakemake process as on a cluster node
  faidx     the record index against samtools faidx on the example (no
            Snakemake): the same records, names and sequence offsets

Usage: workflow_test.py ORTANIK SOURCE_DIR MODE. Exit 77 (skip) when
snakemake (or, for faidx, samtools) is not installed.
"""
import gzip
import os
import re
import shutil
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


def single_run(tmp, seq, bed):
    """Output bytes and sequence count of one ortanik run over `seq`."""
    out = os.path.join(tmp, "single.txt")
    run = subprocess.run([ORTANIK, MOTIFS, seq, out, "1", "rc", bed],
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
        gathered, _ = workflow(tmp, f"{name}-{bed}", extra, env, input=seq, bed=bed, **config)
        if gathered is None:
            fail(f"{name}-{bed}: no gathered file")
        compare(f"{name}-{bed}", gathered, single)
        if jobs_run(tmp, f"{name}-{bed}", kind) != jobs:
            fail(f"{name}-{bed}: {jobs_run(tmp, f'{name}-{bed}', kind)} jobs, not {jobs}")


def mode_records(tmp):
    scatter_case(tmp, "records", PROMOTERS, PROMOTERS, "records", 6, ["--cores", "2"])


def mode_files(tmp):
    # Byte order of the names puts chr10 between chr1 and chr2: the files
    # joined in that order are the example again.
    seqdir = os.path.join(tmp, "seqs")
    os.mkdir(seqdir)
    with open(PROMOTERS, "rb") as f:
        records = re.split(rb"(?m)^(?=>)", f.read())[1:]
    if len(records) != 6 or not all(r.endswith(b"\n") for r in records):
        fail("files: the example no longer is six records ending in a line feed")
    parts = {"chr1.fa": records[0:3], "chr10.fa.gz": records[3:5], "chr2 and more.fa": records[5:]}
    for fname, recs in parts.items():
        data = b"".join(recs)
        opener = gzip.open if fname.endswith(".gz") else open
        with opener(os.path.join(seqdir, fname), "wb") as f:
            f.write(data)
    with open(os.path.join(seqdir, "notes.txt"), "wb") as f:
        f.write(b">not a sequence file of the pattern\nCAGGTAAGT\n")
    scatter_case(tmp, "files", seqdir, PROMOTERS, "files", 3, ["--cores", "2"], scatter="files")


def mode_cluster(tmp):
    # --cluster-sync runs each job script to its end, as sbatch --wait would;
    # CI=true makes Snakemake poll every second instead of every ten. BED
    # output only: the executor does not change what a job computes.
    env = dict(os.environ, CI="true")
    scatter_case(tmp, "cluster", PROMOTERS, PROMOTERS, "records", 6,
                 ["--jobs", "6", "--cluster-sync", "bash"], env, forms=("bed",))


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
    gathered, _ = workflow(tmp, "edge run", ["--cores", "2"], input=edge, bed="nobed")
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

    packed = os.path.join(tmp, "edge.fa.gz")
    with gzip.open(packed, "wb") as f:
        f.write(EDGE)
    gathered, run = workflow(tmp, "gzip", ["--cores", "2"], check=False, input=packed, bed="nobed")
    if run.returncode == 0 or gathered is not None:
        fail("gzip: a compressed file was scattered by record")
    if b"fasta_records: cannot cut" not in run.stderr:
        fail("gzip: the reason is not shown:\n" + run.stderr.decode(errors="replace"))
    print("gzip: refused with its reason")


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


MODES = {"records": mode_records, "files": mode_files, "cluster": mode_cluster,
         "edge": mode_edge, "faidx": mode_faidx}

if __name__ == "__main__":
    mode = sys.argv[3]
    if mode != "faidx" and shutil.which("snakemake") is None:
        print("snakemake is not installed: skipped")
        sys.exit(SKIP)
    tmp = KEPT = fresh_dir("workflow")
    MODES[mode](tmp)  # a failure exits and leaves the directory to look at
    shutil.rmtree(tmp)
