#!/usr/bin/env python3
"""Cuts a FASTA file into its records, byte for byte, for a scatter by record.

ortanik reads a file line by line: its first line is always a header line,
and a new record begins at every later line whose first byte is '>'. The
records here are cut at exactly those places, so that each piece is read by
ortanik as the one record it held in the whole file (header line unchanged,
description, spaces, carriage returns and all) and the pieces joined in order
give the file back. Records are named by their number, never by their id:
ids may repeat, hold spaces or be empty.

samtools faidx is not used for the cut: it names records by the first word of
the header, keeps only the first of repeated names, drops carriage returns and
rewraps the sequence, so its output can differ from what ortanik read.

Jobs are runs of consecutive records: BATCH records each, or, with BATCH 0,
as many as fit in JOB_BYTES bytes of the file (a longer record is a job of its
own). A record is never split, so each job's output is the part of the single
run's output that its records give, and the jobs' outputs joined in order are
that output.

Usage:
  fasta_records.py index FASTA INDEX        one line per record: number, byte
                                            offset, byte length, header line
  fasta_records.py plan INDEX PLAN BATCH JOB_BYTES
                                            one line per job: number, first and
                                            last record
  fasta_records.py job FASTA INDEX PLAN N PIECE
                                            writes the bytes of job N's records
  fasta_records.py cut FASTA INDEX FIRST LAST PIECE
                                            writes the bytes of records FIRST
                                            to LAST (1-based, LAST clamped to
                                            the last record)
"""
import sys

CHUNK = 1 << 22


def prog_error(message):
    sys.stderr.write("fasta_records: " + message + "\n")
    sys.exit(2)


def compressed_kind(head):
    """The compressed format whose magic bytes begin `head`, or None: the
    formats ortanik itself reads whatever the file's name."""
    if head.startswith(b"\x1f\x8b"):
        return "gzip"
    if head[:3] == b"BZh" and head[3:4].isdigit():
        return "bzip2"
    if head.startswith(b"\xfd7zXZ\x00"):
        return "xz"
    # A zstd frame, or one of the 16 skippable frames (pzstd writes one first).
    if head.startswith(b"\x28\xb5\x2f\xfd") or (
            len(head) >= 4 and 0x50 <= head[0] <= 0x5f and head[1:4] == b"\x2a\x4d\x18"):
        return "zstd"
    return None


def open_plain(path):
    try:
        f = open(path, "rb")
    except OSError as e:
        prog_error(f"cannot open sequence file '{path}': {e.strerror}")
    kind = compressed_kind(f.read(6))
    if kind:
        # A compressed stream cannot be cut at byte offsets of its data.
        prog_error(f"cannot cut '{path}' into records: it is {kind} data, whose bytes "
                   "cannot be cut at record starts; decompress it, or scatter by file")
    f.seek(0)
    return f


def record_starts(f):
    """Byte offsets at which a record begins: 0 (a non-empty file's first
    line is a header whatever it holds) and every '>' that follows a '\\n'."""
    pos = 0
    prev_nl = True  # the byte before offset 0 counts as a line end
    while True:
        block = f.read(CHUNK)
        if not block:
            return
        if pos == 0:
            yield 0
        elif prev_nl and block[0:1] == b">":
            yield pos
        i = block.find(b"\n>")
        while i >= 0:
            yield pos + i + 1
            i = block.find(b"\n>", i + 1)
        prev_nl = block.endswith(b"\n")
        pos += len(block)


def header_at(f, offset):
    f.seek(offset)
    line = f.readline(4096)  # enough to tell records apart by eye
    return line[1:].rstrip(b"\n")


def index(fasta, out_path):
    with open_plain(fasta) as f:
        starts = list(record_starts(f))
        f.seek(0, 2)
        size = f.tell()
        with open(out_path, "wb") as out:
            for n, start in enumerate(starts, 1):
                end = starts[n] if n < len(starts) else size
                # The header is last on the line: tabs in it do not shift
                # the numeric fields. It is there for the reader only.
                out.write(b"%d\t%d\t%d\t%s\n" % (n, start, end - start, header_at(f, start)))


def cut(fasta, index_path, first, last, piece):
    start = end = None
    with open(index_path, "rb") as idx:
        for line in idx:
            n, offset, length, _ = line.split(b"\t", 3)
            if int(n) == first:
                start = int(offset)
            if first <= int(n) <= last:
                end = int(offset) + int(length)
    if start is None:
        prog_error(f"no record {first} in index '{index_path}'")
    length = end - start
    with open_plain(fasta) as f, open(piece, "wb") as out:
        f.seek(start)
        while length:
            block = f.read(min(CHUNK, length))
            if not block:
                prog_error(f"'{fasta}' is shorter than its index '{index_path}' says")
            out.write(block)
            length -= len(block)


def read_index(index_path):
    """(number, offset, length) of each record of the index, in order."""
    with open(index_path, "rb") as idx:
        return [tuple(int(x) for x in line.split(b"\t", 3)[:3]) for line in idx]


def plan(index_path, plan_path, batch, job_bytes):
    """Cuts the records into jobs: `batch` records each, or with batch 0 as
    many consecutive records as fit in `job_bytes` (at least one)."""
    if batch < 0 or (batch == 0 and job_bytes < 1):
        prog_error(f"a job needs a batch of 1 or more records or a size of 1 or more bytes, "
                   f"not batch {batch} and {job_bytes} bytes")
    jobs = []
    for n, _, length in read_index(index_path):
        if jobs and (jobs[-1][1] - jobs[-1][0] + 1 < batch if batch
                     else jobs[-1][2] + length <= job_bytes):
            first, _, size = jobs[-1]
            jobs[-1] = (first, n, size + length)
        else:
            jobs.append((n, n, length))
    with open(plan_path, "wb") as out:
        for j, (first, last, _) in enumerate(jobs, 1):
            out.write(b"%d\t%d\t%d\n" % (j, first, last))


def job(fasta, index_path, plan_path, n, piece):
    with open(plan_path, "rb") as f:
        for line in f:
            j, first, last = (int(x) for x in line.split(b"\t"))
            if j == n:
                return cut(fasta, index_path, first, last, piece)
    prog_error(f"no job {n} in plan '{plan_path}'")


def main(argv):
    if len(argv) == 4 and argv[1] == "index":
        index(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == "plan":
        plan(argv[2], argv[3], int(argv[4]), int(argv[5]))
    elif len(argv) == 7 and argv[1] == "job":
        job(argv[2], argv[3], argv[4], int(argv[5]), argv[6])
    elif len(argv) == 7 and argv[1] == "cut":
        cut(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6])
    else:
        sys.stderr.write(__doc__)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
