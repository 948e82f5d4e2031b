#!/usr/bin/env python3
"""The scale rows: many guides at high budgets, what threads gain, the cost
of the progress line, and memory on one long record. Runs an earlier build
of ortanik ("before") beside this one ("new") in one run, interleaved round
by round so that a change in load falls on both, with patman and seqkit
beside them on the guide rows, and writes a dated markdown report.

Rows (all on both strands, `rc`):
  guides-t1     1,000 random 20-base guides, budget 4, -t 1 (peers: patman
                -e 4 -g 0, seqkit locate -j 1 -m 4), seconds
  guides-tN     the same at -t N (peer: seqkit locate -j N), seconds
  guides312     312 random 23-base guides, budget 3: -t N against -t 1
  genome-b1     the two motifs of motifs.fa on the 100 Mb genome, budget 1:
                -t N against -t 1
  genome-b2     the same at budget 2
  floor         the genome at budgets 0 and 1 at -t 1 against the read
                floor (read() and memchr of every line feed, bench/read_floor)
  progress      the promoters at budget 0 against the same run with -q
  memory        a 9-mer (CAGGTAAGT) at budget 9 on one 10 MB record: peak
                RSS at -t 1 and -t N (output hashed through a pipe, 2 GB)
  huge          (only with --huge) the same on one 1 GiB record under an
                address-space cap: completes or not, peak RSS, and, with
                --bound-env NAME, its output against a run with NAME set to
                lift the bound

Usage: bench/scale.py --new BUILD/ortanik (--before BIN | --before-rev REV)
       [--data DIR] [--runs 3] [--threads 8] [--cpus 0-7] [--rows a,b,...]
       [--peers patman,seqkit] [--timeout 900] [--huge] [--report FILE]

--before-rev builds REV of this repository (git archive, Release) in a
temporary directory. --cpus pins every program with taskset. The data
directory is bench/data by default; guides_1000.fa is written there by
generate.py --guides-only when it is missing. Outputs are compared by their
SHA-256: a row whose builds disagree says so.
"""
import argparse
import datetime
import hashlib
import os
import platform
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import cpu_model, digest, load  # noqa: E402


HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def log(*parts):
    print("scale:", *parts, file=sys.stderr, flush=True)


class Runner:
    def __init__(self, cfg, work):
        self.cfg = cfg
        self.work = work
        self.tfile = os.path.join(work, "time.txt")

    def prefix(self):
        return ["taskset", "-c", self.cfg.cpus] if self.cfg.cpus else []

    def run(self, argv, out=None, pipe_hash=False, timeout=None, mem_mib=None, env=None):
        """One timed run: (wall, peak RSS KiB, user, sys, digest) or an error
        text. With `out` the output file is hashed; with pipe_hash the
        program writes to standard output, hashed as it comes."""
        if out and os.path.exists(out):
            os.remove(out)
        os.sync()

        def limit():
            if mem_mib:
                b = mem_mib * 1024 * 1024
                resource.setrlimit(resource.RLIMIT_AS, (b, b))

        full = ["/usr/bin/time", "-f", "%M %U %S", "-o", self.tfile] + self.prefix() + argv
        run_env = dict(os.environ)
        if env:
            run_env.update(env)
        t0 = time.perf_counter()
        h = hashlib.sha256()
        try:
            # A session of its own, so that a stop reaches the program under
            # time and taskset.
            p = subprocess.Popen(full, stdout=subprocess.PIPE if pipe_hash else subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, preexec_fn=limit, env=run_env,
                                 start_new_session=True)
            if pipe_hash:
                for block in iter(lambda: p.stdout.read(1 << 20), b""):
                    h.update(block)
                    if timeout and time.perf_counter() - t0 > timeout:
                        os.killpg(p.pid, signal.SIGKILL)
                        break
            _, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            return "stopped after %d s" % timeout
        if timeout and time.perf_counter() - t0 > timeout:
            return "stopped after %d s" % timeout
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            tail = err.decode(errors="replace").strip().splitlines()[-1:]
            return "exit %d%s" % (p.returncode, (": " + tail[0]) if tail else "")
        with open(self.tfile) as f:
            rss, user, sys_s = f.read().split()[-3:]
        dig = h.hexdigest()[:16] if pipe_hash else (digest(out) if out else "")
        return (wall, int(rss), float(user), float(sys_s), dig)


def median_runs(runner, programs, rounds):
    """programs: label -> kwargs of Runner.run. Interleaved rounds; returns
    label -> (median wall, max RSS, median user, median sys, digests) or error."""
    results = {label: [] for label in programs}
    failed = {}
    for r in range(rounds):
        for label, kw in programs.items():
            if label in failed:
                continue
            once = kw.pop("once", False)
            if once and r > 0:
                kw["once"] = once
                continue
            got = runner.run(**kw)
            kw["once"] = once
            log(label, got if isinstance(got, str) else "%.3f s, %d KiB" % (got[0], got[1]))
            if isinstance(got, str):
                failed[label] = got
            else:
                results[label].append(got)
    summary = {}
    for label, runs in results.items():
        if label in failed:
            summary[label] = failed[label]
        else:
            summary[label] = (statistics.median(x[0] for x in runs), max(x[1] for x in runs),
                              statistics.median(x[2] for x in runs),
                              statistics.median(x[3] for x in runs), {x[4] for x in runs})
    return summary


def secs(res):
    return res if isinstance(res, str) else "%.3f s" % res[0]


def same(*results):
    ok = [r for r in results if not isinstance(r, str)]
    if len(ok) < 2:
        return "outputs not compared"
    digests = set()
    for r in ok:
        digests |= r[4]
    return "outputs equal" if len(digests) <= 1 else "OUTPUTS DIFFER"


def ratio(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return "n/a"
    return "%.2f×" % (a[0] / b[0])


def build_rev(rev, work):
    src = os.path.join(work, "before-src")
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], stdout=subprocess.PIPE, check=True)
    subprocess.run(["tar", "-x", "-C", src], input=archive.stdout, check=True)
    build = os.path.join(work, "before-build")
    subprocess.run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "6", "--target", "ortanik"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "ortanik")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--new", required=True)
    ap.add_argument("--before")
    ap.add_argument("--before-rev")
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--rows", default="guides-t1,guides-tN,guides312,genome-b1,genome-b2,floor,"
                                      "progress,memory")
    ap.add_argument("--peers", default="patman,seqkit")
    ap.add_argument("--timeout", type=int, default=900)
    ap.add_argument("--huge", action="store_true")
    ap.add_argument("--bound-env", default="")
    ap.add_argument("--mem-cap-mib", type=int, default=6144)
    ap.add_argument("--read-floor", default="")
    ap.add_argument("--huge-record", default="")
    ap.add_argument("--report", default="")
    cfg = ap.parse_args()
    rows = [r for r in cfg.rows.split(",") if r]
    if cfg.huge and "huge" not in rows:
        rows.append("huge")
    peers = [p for p in cfg.peers.split(",") if p and shutil.which(p)]
    new_dir = os.path.dirname(os.path.abspath(cfg.new))
    read_floor = cfg.read_floor or os.path.join(new_dir, "bench", "read_floor")
    huge_record = cfg.huge_record or os.path.join(new_dir, "bench", "huge_record")
    data = cfg.data
    guides = os.path.join(data, "guides_1000.fa")
    if not os.path.exists(guides):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "--out", data,
                        "--guides-only"], check=True)
    genome = os.path.join(data, "genome_100mb.fa")
    promoters = os.path.join(data, "promoters.fa")
    motifs = os.path.join(data, "motifs.fa")
    g312 = os.path.join(data, "guides_312.fa")
    t = str(cfg.threads)

    work = tempfile.mkdtemp(prefix="ortanik-scale-")
    try:
        before = cfg.before or (build_rev(cfg.before_rev, work) if cfg.before_rev else None)
        if not before:
            ap.error("--before or --before-rev is required")
        runner = Runner(cfg, work)
        started = load()
        lines = []

        def out(name):
            return os.path.join(work, name + ".out")

        def ort(binary, args, name, **kw):
            # args: options, motif file, sequence file, budget, rc, nobed; the
            # output file goes after the sequence file.
            at = len(args) - 3
            d = dict(argv=[binary] + args[:at] + [out(name)] + args[at:], out=out(name),
                     timeout=cfg.timeout)
            d.update(kw)
            return d

        table = []  # (row, measured, before, new, target, note)

        if "guides-t1" in rows or "guides-tN" in rows:
            if "guides-t1" in rows:
                progs = {"before": ort(before, ["-q", guides, genome, "4", "rc", "nobed"], "b1"),
                         "new": ort(cfg.new, ["-q", guides, genome, "4", "rc", "nobed"], "n1")}
                if "patman" in peers:
                    progs["patman"] = dict(argv=["patman", "-e", "4", "-g", "0", "-P", guides, "-D",
                                                 genome, "-o", out("patman")],
                                           timeout=cfg.timeout, once=True)
                if "seqkit" in peers:
                    progs["seqkit"] = dict(argv=["seqkit", "locate", "-j", "1", "-m", "4", "-f",
                                                 guides, genome, "-o", out("seqkit")],
                                           timeout=cfg.timeout, once=True)
                res = median_runs(runner, progs, cfg.runs)
                peer = "; ".join("%s %s" % (p, secs(res[p])) for p in ("patman", "seqkit")
                                 if p in res)
                table.append(("1,000 × 20-base guides, budget 4, `-t 1`", "seconds",
                              secs(res["before"]), secs(res["new"]), "≤ 10 s",
                              same(res["before"], res["new"]) + ("; " + peer if peer else "")))
            if "guides-tN" in rows:
                progs = {"before": ort(before, ["-q", "-t", t, guides, genome, "4", "rc", "nobed"],
                                       "bN"),
                         "new": ort(cfg.new, ["-q", "-t", t, guides, genome, "4", "rc", "nobed"],
                                    "nN")}
                if "seqkit" in peers:
                    progs["seqkit"] = dict(argv=["seqkit", "locate", "-j", t, "-m", "4", "-f",
                                                 guides, genome, "-o", out("seqkitN")],
                                           timeout=cfg.timeout, once=True)
                res = median_runs(runner, progs, cfg.runs)
                peer = "seqkit -j %s %s" % (t, secs(res["seqkit"])) if "seqkit" in res else ""
                table.append(("the same, `-t %s`" % t, "seconds", secs(res["before"]),
                              secs(res["new"]), "≤ 1.5 s",
                              same(res["before"], res["new"]) + ("; " + peer if peer else "")))

        def thread_row(label, motif_file, budget, target):
            progs = {}
            for who, binary in (("before", before), ("new", cfg.new)):
                for th in ("1", t):
                    progs["%s-t%s" % (who, th)] = ort(
                        binary, ["-q", "-t", th, motif_file, genome, budget, "rc", "nobed"],
                        "%s%s%s" % (who, th, budget))
            res = median_runs(runner, progs, cfg.runs)
            fig = {}
            for who in ("before", "new"):
                one, many = res["%s-t1" % who], res["%s-t%s" % (who, t)]
                fig[who] = "%s (%s / %s)" % (ratio(one, many), secs(one), secs(many))
            table.append((label % t, "`-t 1` time / `-t %s` time" % t, fig["before"], fig["new"],
                          target, same(*res.values())))

        if "guides312" in rows:
            thread_row("312 × 23-base guides, budget 3, `-t %s` against `-t 1`", g312, "3", "≥ 7×")
        if "genome-b1" in rows:
            thread_row("genome, budget 1, `-t %s` against `-t 1`", motifs, "1", "≥ 3×")
        if "genome-b2" in rows:
            thread_row("genome, budget 2, `-t %s` against `-t 1`", motifs, "2", "≥ 1×")

        if "floor" in rows:
            progs = {"floor": dict(argv=[read_floor, genome, "memchr", "1"])}
            for b in ("0", "1"):
                progs["before-b" + b] = ort(before, ["-q", motifs, genome, b, "rc", "nobed"],
                                            "fb" + b)
                progs["new-b" + b] = ort(cfg.new, ["-q", motifs, genome, b, "rc", "nobed"],
                                         "fn" + b)
            res = median_runs(runner, progs, cfg.runs)
            floor = res["floor"]
            fig = {}
            for who in ("before", "new"):
                fig[who] = " / ".join("%s (%s)" % (ratio(res["%s-b%s" % (who, b)], floor),
                                                  secs(res["%s-b%s" % (who, b)])) for b in "01")
            table.append(("genome, budget 0 / budget 1, against the read floor",
                          "time / floor (%s)" % secs(floor), fig["before"], fig["new"],
                          "≤ 1.5× / ≤ 2.5×",
                          same(res["before-b0"], res["new-b0"]) + ", " +
                          same(res["before-b1"], res["new-b1"])))

        if "progress" in rows:
            progs = {}
            for who, binary in (("before", before), ("new", cfg.new)):
                progs[who] = ort(binary, [motifs, promoters, "0", "rc", "nobed"], who + "p")
                progs[who + "-q"] = ort(binary, ["-q", motifs, promoters, "0", "rc", "nobed"],
                                        who + "pq")
            res = median_runs(runner, progs, max(cfg.runs, 10))
            fig = {who: "%s (%s / %s)" % (ratio(res[who], res[who + "-q"]), secs(res[who]),
                                          secs(res[who + "-q"])) for who in ("before", "new")}
            table.append(("promoters, budget 0, against the same run with `-q`",
                          "time / time with `-q`", fig["before"], fig["new"], "≤ 1.2×",
                          same(*res.values())))

        def memory_row(label, bases, extra_note, rounds):
            record = os.path.join(work, "record_%d.fa" % bases)
            subprocess.run([huge_record, record, str(bases)], check=True,
                           stdout=subprocess.DEVNULL)
            nine = os.path.join(work, "nine.fa")
            with open(nine, "w") as f:
                f.write(">5ss\nCAGGTAAGT\n")
            progs = {}
            for who, binary in (("before", before), ("new", cfg.new)):
                for th in ("1", t):
                    progs["%s-t%s" % (who, th)] = dict(
                        argv=[binary, "-q", "-t", th, nine, record, "-", "9", "rc", "nobed"],
                        pipe_hash=True, timeout=cfg.timeout, mem_mib=cfg.mem_cap_mib)
            if cfg.bound_env:
                progs["new-lifted"] = dict(
                    argv=[cfg.new, "-q", nine, record, "-", "9", "rc", "nobed"], pipe_hash=True,
                    timeout=cfg.timeout, env={cfg.bound_env: str(1 << 62)})
            res = median_runs(runner, progs, rounds)
            os.remove(record)

            def rss(r):
                return r if isinstance(r, str) else "%.0f MiB (%.1f s)" % (r[1] / 1024, r[0])

            fig = {who: " / ".join(rss(res["%s-t%s" % (who, th)]) for th in ("1", t))
                   for who in ("before", "new")}
            table.append((label % t, "peak RSS at `-t 1` / `-t %s` (address space capped at %d MiB)"
                          % (t, cfg.mem_cap_mib), fig["before"], fig["new"], "≤ 300 MiB at both",
                          same(*res.values()) + extra_note))

        if "memory" in rows:
            memory_row("9-mer at budget 9, one 10 MB record, `-t 1` and `-t %s`", 10 * 1000 * 1000,
                       "", 1)
        if "huge" in rows:
            memory_row("the same on a 1 GiB record (`-t 1` and `-t %s`)", 1 << 30,
                       "" if cfg.bound_env else "; no run with the bound lifted (--bound-env)", 1)

        ended = load()
        stamp = datetime.date.today().isoformat()
        report = cfg.report or os.path.join(HERE, "results", "%s-scale-run.md" % stamp)
        nproc = os.cpu_count()
        lines.append("# Scale rows, %s" % stamp)
        lines.append("")
        lines.append("Machine: %s, %d logical CPUs, %s; load average %s at the start, %s at the "
                     "end; programs %s. Median of %d interleaved runs (peers once, the "
                     "progress row at least 10). before: `%s`; new: `%s`."
                     % (cpu_model(), nproc, platform.platform(), started, ended,
                        "pinned to CPUs " + cfg.cpus if cfg.cpus else "not pinned", cfg.runs,
                        cfg.before_rev or before, cfg.new))
        lines.append("")
        lines.append("| workload (100 Mb bench genome, both strands) | figure | before | new | "
                     "target | note |")
        lines.append("|---|---|---|---|---|---|")
        for row in table:
            lines.append("| " + " | ".join(row) + " |")
        text = "\n".join(lines) + "\n"
        os.makedirs(os.path.dirname(os.path.abspath(report)), exist_ok=True)
        with open(report, "w") as f:
            f.write(text)
        print(text)
        log("report written to", report)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
