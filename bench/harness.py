#!/usr/bin/env python3
"""Runs ortanik, the per-variant search, the read floor and the peer tools side
by side on the benchmark data and writes one markdown report (see
bench/README.md for the columns). Started by bench/run.sh, which builds the
programs and makes the data first; run it directly only on a finished build.
"""
import argparse
import datetime
import hashlib
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ACGT = frozenset(b"ACGT")
# Guide workloads (bench/generate.py): FILE:BUDGET, searched on the 100 Mb
# genome with both strands.
GUIDE_ROWS = ["guide_20.fa:3", "guide_20.fa:4", "guide_20.fa:5", "guides_50.fa:3",
              "guides_312.fa:3"]


# ---------------------------------------------------------------- measuring

class Run:
    def __init__(self, wall, rss_kib=None, user=None, sys_s=None, status="ok"):
        self.wall, self.rss_kib, self.user, self.sys = wall, rss_kib, user, sys_s
        self.status = status  # "ok", "timeout" or "exit N"


def measure(argv, stdout_path, err_path, timeout=None, env=None):
    """One run of `argv` under /usr/bin/time: wall seconds (our own clock),
    peak RSS in KiB, user and system seconds."""
    tfile = err_path + ".time"
    cmd = ["/usr/bin/time", "-f", "%M %U %S", "-o", tfile] + argv
    with open(stdout_path, "wb") as out, open(err_path, "wb") as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                start_new_session=True, env=env)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)  # our own child's process group
            proc.wait()
            return Run(time.perf_counter() - t0, status="timeout")
        wall = time.perf_counter() - t0
    if proc.returncode != 0:
        return Run(wall, status="exit %d" % proc.returncode)
    with open(tfile) as f:
        fields = f.read().split()[-3:]
    return Run(wall, int(fields[0]), float(fields[1]), float(fields[2]))


def tail(path, n=3):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").strip().splitlines()
        return " / ".join(lines[-n:])
    except OSError:
        return ""


# ------------------------------------------------------------- site parsing
# Every parser yields (sequence id, 0-based start, motif name, strand).

def sites_ortanik(path):
    with open(path, "rb") as f:
        for line in f:
            seq_id, offset, variant_id, _ = line.rstrip(b"\n").split(b"\t")
            yield (seq_id, int(offset), variant_id.split(b",", 1)[0],
                   b"-" if variant_id.endswith(b",rc") else b"+")


def sites_seqkit(path):
    with open(path, "rb") as f:
        next(f, None)  # header
        for line in f:
            seq_id, name, _, strand, start, _end, _ = line.rstrip(b"\n").split(b"\t")[:7]
            yield (seq_id, int(start) - 1, name, strand)


def sites_patman(path):
    with open(path, "rb") as f:
        for line in f:
            seq_id, name, start, _end, strand = line.rstrip(b"\n").split(b"\t")[:5]
            yield (seq_id, int(start) - 1, name, strand)


def sites_fuzznuc(path):
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"SeqName\t") or not line.strip():
                continue
            seq_id, start, _end, _score, strand, pattern = line.rstrip(b"\n").split(b"\t")[:6]
            yield (seq_id, int(start) - 1, pattern.split(b":", 1)[0], strand)


def sites_bowtie(path):
    with open(path, "rb") as f:
        for line in f:
            name, strand, seq_id, offset = line.split(b"\t")[:4]
            yield (seq_id, int(offset), name, strand)


def tally(sites):
    total = fwd = 0
    for s in sites:
        total += 1
        fwd += s[3] == b"+"
    return total, fwd, total - fwd


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def load_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b">"):
                if name is not None:
                    seqs[name] = b"".join(parts)
                name, parts = line[1:].rstrip(b"\n").split()[0], []
            else:
                parts.append(line.rstrip(b"\n"))
    if name is not None:
        seqs[name] = b"".join(parts)
    return seqs


# ------------------------------------------------------------------- tools

class Tool:
    """One program run at one budget on one workload."""

    def __init__(self, key, label, argv, out, parser, env=None, timeout=None):
        self.key, self.label, self.argv, self.out = key, label, argv, out
        self.parser, self.env, self.timeout = parser, env, timeout
        self.runs = []
        self.sites = None  # (total, fwd, rc) from the first good run
        self.site_set = None
        self.digest = None
        self.note = ""

    def good(self):
        return [r for r in self.runs if r.status == "ok"]

    def median(self):
        g = self.good()
        return statistics.median(r.wall for r in g) if g else None

    def failed(self):
        return any(r.status != "ok" for r in self.runs)


def peer_env_without(var):
    env = dict(os.environ)
    env.pop(var, None)
    return env


def make_tools(cfg, workload, seq_path, budget, rundir):
    b = str(budget)
    tag = "%s_b%d" % (workload, budget)
    out = lambda name: os.path.join(rundir, "%s.%s.out" % (tag, name))
    tools = [Tool("ortanik", "ortanik",
                  [cfg.ortanik, cfg.motifs, seq_path, out("ortanik"), b, "rc", "nobed"],
                  out("ortanik"), sites_ortanik)]
    if cfg.before:
        tools.append(Tool("before", "ortanik before (%s)" % cfg.before_label,
                          cfg.before_argv + [cfg.motifs, seq_path, out("before"), b, "rc", "nobed"],
                          out("before"), sites_ortanik, None, cfg.timeout))
    if cfg.pervariant != "skip":
        tools.append(Tool("pervariant", "per-variant search (findall)",
                          [cfg.pervariant_bin, cfg.motifs, seq_path, out("pervariant"), b, "rc"],
                          out("pervariant"), sites_ortanik))
    if "seqkit" in cfg.peers:
        env = peer_env_without("SEQKIT_THREADS")
        tools.append(Tool("seqkit1", "seqkit locate -j 1",
                          ["seqkit", "locate", "-j", "1", "-m", b, "-f", cfg.motifs, seq_path,
                           "-o", out("seqkit1")], out("seqkit1"), sites_seqkit, env, cfg.timeout))
        tools.append(Tool("seqkitN", "seqkit locate (default -j 4)",
                          ["seqkit", "locate", "-m", b, "-f", cfg.motifs, seq_path,
                           "-o", out("seqkitN")], out("seqkitN"), sites_seqkit, env, cfg.timeout))
    if "patman" in cfg.peers:
        tools.append(Tool("patman", "patman -e %d -g 0" % budget,
                          ["patman", "-e", b, "-g", "0", "-P", cfg.motifs, "-D", seq_path,
                           "-o", out("patman")], out("patman"), sites_patman, None, cfg.timeout))
    if "fuzznuc" in cfg.peers:
        tools.append(Tool("fuzznuc", "fuzznuc -pmismatch %d -complement" % budget,
                          ["fuzznuc", "-sequence", seq_path, "-pattern", "@" + cfg.fuzz_patterns,
                           "-pmismatch", b, "-complement", "-rformat", "excel",
                           "-outfile", out("fuzznuc"), "-auto"],
                          out("fuzznuc"), sites_fuzznuc, None, cfg.timeout))
    if "bowtie" in cfg.peers:
        tools.append(Tool("bowtie", "bowtie -v %d -a (search alone)" % budget,
                          ["bowtie", "-f", "-v", b, "-a", "--quiet", "-x",
                           os.path.join(rundir, "idx_" + workload), cfg.motifs, out("bowtie")],
                          out("bowtie"), sites_bowtie, None, cfg.timeout))
    return tools


# ------------------------------------------------------------------- report

def fmt_s(x):
    if x is None:
        return "-"
    return "%.3f" % x if x < 10 else "%.1f" % x


def fmt_ratio(x):
    if x is None:
        return "-"
    return "%.2f" % x if x < 10 else "%.0f" % x


def fmt_mib(kib):
    return "-" if kib is None else "%.0f" % (kib / 1024)


def run_status(tool):
    g = tool.good()
    if not tool.runs:
        return "not run"
    bad = [r for r in tool.runs if r.status != "ok"]
    if bad and not g:
        r = bad[0]
        return "stopped after %.0f s" % r.wall if r.status == "timeout" else r.status
    return str(len(g))


def classify(extra, missing, seqs, length):
    """Counts the differing sites by the content of their windows."""
    def window(site):
        s = seqs.get(site[0])
        return None if s is None else s[site[1]:site[1] + length]

    def kinds(sites):
        out = {}
        for site in sites:
            w = window(site)
            if w is None:
                k = "unknown id"
            elif len(w) < length:
                k = "runs past the end"
            elif not set(w) <= ACGT:
                k = "window holds N"
            else:
                k = "A/C/G/T only"
            out[k] = out.get(k, 0) + 1
        return ", ".join("%s %d" % kv for kv in sorted(out.items()))

    parts = []
    if extra:
        parts.append("extra: " + kinds(extra))
    if missing:
        parts.append("missing: " + kinds(missing))
    return "; ".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--report", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--budgets", default="0,1,2")
    ap.add_argument("--workloads", default="promoters,genome")
    ap.add_argument("--peers", default="seqkit,patman,fuzznuc,bowtie")
    ap.add_argument("--pervariant", choices=("all", "once", "skip"), default="all")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--scale-budgets", default="2")
    ap.add_argument("--no-expand", action="store_true")
    ap.add_argument("--guides", default=",".join(GUIDE_ROWS),
                    help="guide rows FILE:BUDGET on the genome (\"\" for none)")
    ap.add_argument("--genome", default="genome_100mb.fa",
                    help="the genome workload's and the guide rows' file in --data (say "
                         "genome_repeats_100mb.fa, from bench/repeat_genome.py)")
    ap.add_argument("--before", default="",
                    help="an ortanik binary of another commit, run beside this one")
    ap.add_argument("--before-label", default="before")
    ap.add_argument("--before-mem-mib", type=int, default=4096,
                    help="address-space limit of the before binary (its variant table can "
                         "take gigabytes)")
    cfg = ap.parse_args()
    cfg.runs = max(1, cfg.runs)
    budgets = [int(x) for x in cfg.budgets.split(",") if x != ""]
    workloads = [w for w in cfg.workloads.split(",") if w]
    scale_budgets = [int(x) for x in cfg.scale_budgets.split(",") if x != ""]
    cfg.ortanik = os.path.join(cfg.build, "ortanik")
    cfg.before_argv = ["prlimit", "--as=%d" % (cfg.before_mem_mib << 20), cfg.before] \
        if cfg.before else []
    cfg.pervariant_bin = os.path.join(cfg.build, "bench", "pervariant_search")
    read_floor = os.path.join(cfg.build, "bench", "read_floor")
    cfg.motifs = os.path.join(cfg.data, "motifs.fa")
    files = {"promoters": os.path.join(cfg.data, "promoters.fa"),
             "genome": os.path.join(cfg.data, cfg.genome)}
    rundir = os.path.join(cfg.data, "run")
    os.makedirs(rundir, exist_ok=True)

    notes = []
    wanted = [p for p in cfg.peers.split(",") if p]
    binaries = {"seqkit": ["seqkit"], "patman": ["patman"], "fuzznuc": ["fuzznuc"],
                "bowtie": ["bowtie", "bowtie-build"]}
    packages = {"seqkit": "seqkit", "patman": "patman", "fuzznuc": "emboss", "bowtie": "bowtie"}
    cfg.peers = []
    for p in wanted:
        if all(shutil.which(b) for b in binaries.get(p, [p])):
            cfg.peers.append(p)
        else:
            notes.append("%s skipped: not installed (Debian package `%s`)." % (p, packages.get(p, p)))
    cfg.fuzz_patterns = os.path.join(rundir, "fuzznuc_patterns.txt")
    with open(cfg.motifs) as f, open(cfg.fuzz_patterns, "w") as g:
        g.write(f.read())
    motif_len = max(len(l.strip()) for l in open(cfg.motifs) if not l.startswith(">"))

    def log(msg):
        print("[%s] %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)

    started = datetime.datetime.now()
    load_start = os.getloadavg()
    results = {}  # (workload, budget) -> [Tool]
    floors = {}   # workload -> {label: Tool}
    builds = {}   # workload -> Run of bowtie-build
    reader = {}   # workload -> read_floor's own report lines

    def series(tools, runs):
        """`runs` rounds over the tools, interleaved, so that a change in the
        machine's load falls on all of them alike."""
        for rnd in range(runs):
            for t in tools:
                if t.failed():
                    continue  # a peer stopped once is not run again here
                if t.key == "pervariant" and cfg.pervariant == "once" and t.runs:
                    continue
                stdout = os.devnull if t.key == "cat" else os.path.join(rundir, "stdout.txt")
                # The previous run's output is removed and every dirty page
                # written back before the clock starts, so that no run pays
                # for the truncation or write-back of another's output.
                if t.out and t.out != os.devnull and os.path.exists(t.out):
                    os.remove(t.out)
                os.sync()
                r = measure(t.argv, stdout, os.path.join(rundir, "stderr.txt"), t.timeout, t.env)
                t.runs.append(r)
                log("  %-36s run %d: %s %.3f s" % (t.label, rnd + 1, r.status, r.wall))
                if r.status not in ("ok", "timeout"):
                    t.note = tail(os.path.join(rundir, "stderr.txt"))
                elif r.status == "timeout":
                    t.note = "stopped after %.0f s (--timeout)" % r.wall

    for workload in workloads:
        seq_path = files[workload]
        subprocess.run(["cat", seq_path, cfg.motifs], stdout=subprocess.DEVNULL)  # warm the cache
        log("%s: read floor" % workload)
        fl = {
            "plain": Tool("plain", "plain read, 64 KiB blocks (read_floor plain)",
                          [read_floor, seq_path, "plain", "1"], None, None),
            "cat": Tool("cat", "cat > /dev/null", ["cat", seq_path], os.devnull, None),
            "fasta": Tool("fasta", "FASTA reader alone (read_floor fasta)",
                          [read_floor, seq_path, "fasta", "1"], None, None),
        }
        series(list(fl.values()), cfg.runs)
        floors[workload] = fl
        rep = subprocess.run([read_floor, seq_path, "both", "5"], capture_output=True, text=True)
        reader[workload] = rep.stdout.strip()

        if "bowtie" in cfg.peers:
            log("%s: bowtie-build" % workload)
            idx = os.path.join(rundir, "idx_" + workload)
            builds[workload] = measure(["bowtie-build", "-q", seq_path, idx],
                                       os.path.join(rundir, "stdout.txt"),
                                       os.path.join(rundir, "bowtie-build.err"), None)

        for budget in budgets:
            log("%s, budget %d" % (workload, budget))
            tools = make_tools(cfg, workload, seq_path, budget, rundir)
            series(tools, cfg.runs)  # the outputs of the last run give the site counts
            read_outputs(tools)
            note_agreement(tools, seq_path, motif_len)
            results[(workload, budget)] = tools

    guide_rows = []  # (file, budget, [Tool], guide length)
    guide_specs = [g.split(":") for g in cfg.guides.split(",") if g]
    if guide_specs:
        genome = files["genome"]
        subprocess.run(["cat", genome], stdout=subprocess.DEVNULL)
        for name, b in guide_specs:
            guides = os.path.join(cfg.data, name)
            length = max(len(l.strip()) for l in open(guides) if not l.startswith(">"))
            log("guides: %s, budget %s" % (name, b))
            tag = "guides_%s_b%s" % (name.split(".")[0], b)
            out = lambda k: os.path.join(rundir, "%s.%s.out" % (tag, k))
            tools = [Tool("ortanik", "ortanik",
                          [cfg.ortanik, guides, genome, out("ortanik"), b, "rc", "nobed"],
                          out("ortanik"), sites_ortanik)]
            if cfg.before:
                tools.append(Tool("before", "ortanik before (%s)" % cfg.before_label,
                                  cfg.before_argv + [guides, genome, out("before"), b, "rc", "nobed"],
                                  out("before"), sites_ortanik, None, cfg.timeout))
            if "patman" in cfg.peers:
                tools.append(Tool("patman", "patman -e %s -g 0" % b,
                                  ["patman", "-e", b, "-g", "0", "-P", guides, "-D", genome,
                                   "-o", out("patman")], out("patman"), sites_patman, None,
                                  cfg.timeout))
            if "seqkit" in cfg.peers:
                tools.append(Tool("seqkit1", "seqkit locate -j 1",
                                  ["seqkit", "locate", "-j", "1", "-m", b, "-f", guides, genome,
                                   "-o", out("seqkit1")], out("seqkit1"), sites_seqkit,
                                  peer_env_without("SEQKIT_THREADS"), cfg.timeout))
            # The slow peers run once: their times are minutes, not the figures
            # that change from run to run.
            series(tools[:1], cfg.runs)
            series(tools[1:], 1)
            read_outputs(tools)
            note_agreement(tools, genome, length)
            guide_rows.append((name, int(b), tools, length))

    scale = {}
    for budget in scale_budgets:
        for mb in (25, 50, 100):
            path = os.path.join(cfg.data, "genome_%dmb.fa" % mb)
            if mb == 100 and cfg.genome == "genome_100mb.fa" and ("genome", budget) in results:
                scale[(budget, mb)] = results[("genome", budget)][0]
                continue
            log("scaling: %d Mb, budget %d" % (mb, budget))
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL)
            t = Tool("ortanik", "ortanik",
                     [cfg.ortanik, cfg.motifs, path, os.path.join(rundir, "scale.out"),
                      str(budget), "rc", "nobed"], os.path.join(rundir, "scale.out"), sites_ortanik)
            series([t], cfg.runs)
            if t.good():
                t.sites = tally(t.parser(t.out))
            scale[(budget, mb)] = t

    expand = ""
    if not cfg.no_expand:
        log("expand_bench")
        p = subprocess.run([os.path.join(cfg.build, "bench", "expand_bench"),
                            "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                           capture_output=True, text=True)
        expand = p.stdout.strip()
    load_end = os.getloadavg()

    # ------------------------------------------------------------ the report
    L = []
    w = L.append
    w("# ortanik benchmark, %s" % started.strftime("%Y-%m-%d %H:%M"))
    w("")
    w("## Machine and build")
    w("")
    for line in machine_lines(cfg, load_start, load_end):
        w("- " + line)
    w("")
    w("Settings: %d timed run(s) per row (median reported), budgets %s, both strands "
      "(ortanik `rc`), per-variant search `%s`, peer timeout %.0f s. Warm page cache: every "
      "input is read once before it is timed; before every timed run the program's previous "
      "output file is removed and `sync` writes back all dirty pages. Output files are "
      "written to `%s`."
      % (cfg.runs, ",".join(map(str, budgets)), cfg.pervariant, cfg.timeout,
         os.path.relpath(rundir, ROOT)))
    w("")
    for n in notes:
        w("- " + n)
    if notes:
        w("")

    summary = []
    for workload in workloads:
        fl = floors[workload]
        floor_s = fl["plain"].median()
        size = os.path.getsize(files[workload])
        w("## Workload: %s (`%s`, %.1f MB)" % (workload, os.path.relpath(files[workload], ROOT),
                                               size / 1e6))
        w("")
        w("| budget | program | runs | median s | min s | user s | sys s | peak RSS MiB | sites | + | - | x floor | note |")
        w("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for t in fl.values():
            g = t.good()
            w("| - | %s | %s | %s | %s | %s | %s | %s | | | | %s | |" % (
                t.label, run_status(t), fmt_s(t.median()), fmt_s(min(r.wall for r in g) if g else None),
                fmt_s(statistics.median(r.user for r in g) if g else None),
                fmt_s(statistics.median(r.sys for r in g) if g else None),
                fmt_mib(max(r.rss_kib for r in g) if g else None),
                fmt_ratio(t.median() / floor_s if t.median() and floor_s else None)))
        if workload in builds:
            r = builds[workload]
            w("| - | bowtie-build (index, timed once) | 1 | %s | | %s | %s | %s | | | | | %s |" % (
                fmt_s(r.wall), fmt_s(r.user), fmt_s(r.sys), fmt_mib(r.rss_kib),
                "" if r.status == "ok" else r.status))
        for budget in budgets:
            tools = results[(workload, budget)]
            for t in tools:
                g = t.good()
                m = t.median()
                w("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    budget, t.label, run_status(t), fmt_s(m),
                    fmt_s(min(r.wall for r in g) if g else None),
                    fmt_s(statistics.median(r.user for r in g) if g else None),
                    fmt_s(statistics.median(r.sys for r in g) if g else None),
                    fmt_mib(max(r.rss_kib for r in g) if g else None),
                    t.sites[0] if t.sites else "-", t.sites[1] if t.sites else "-",
                    t.sites[2] if t.sites else "-",
                    fmt_ratio(m / floor_s if m and floor_s else None), t.note.replace("|", "/")))
            summary.append((workload, budget, tools, floor_s, builds.get(workload)))
        w("")
        if workload in reader:
            w("read_floor's own timing (5 passes in one process; fastest and median):")
            w("")
            w("```")
            w(reader[workload])
            w("```")
            w("")

    if guide_rows:
        w("## Workload: guides on the genome (`%s`, both strands)" %
          os.path.relpath(files["genome"], ROOT))
        w("")
        w("ortanik runs %d time(s) per row (median); ortanik before and the peers once. "
          "Peers' differences are counted by the content of the window (a peer may let "
          "an N match)." % cfg.runs)
        w("")
        w("| guides | budget | program | runs | median s | min s | user s | peak RSS MiB | sites | + | - | speed-up of ortanik | note |")
        w("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name, b, tools, length in guide_rows:
            om = tools[0].median()
            for t in tools:
                g = t.good()
                m = t.median()
                w("| %s (%d bases) | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    name, length, b, t.label, run_status(t), fmt_s(m),
                    fmt_s(min(r.wall for r in g) if g else None),
                    fmt_s(statistics.median(r.user for r in g) if g else None),
                    fmt_mib(max(r.rss_kib for r in g) if g else None),
                    t.sites[0] if t.sites else "-", t.sites[1] if t.sites else "-",
                    t.sites[2] if t.sites else "-",
                    fmt_ratio(m / om if m and om and t is not tools[0] else None),
                    t.note.replace("|", "/")))
        w("")

    w("## Ratios")
    w("")
    w("Speed-ups are the other program's median wall time over ortanik's (above 1: ortanik is "
      "faster). The fastest peer is taken over whole runs; bowtie's whole run is its index "
      "build plus its search.")
    w("")
    w("| workload | budget | ortanik s | x plain-read floor | fastest peer (whole run) | its s | speed-up vs it | speed-up vs bowtie search alone | speed-up vs per-variant | ortanik sys share |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    for workload, budget, tools, floor_s, build in summary:
        ort = tools[0]
        m = ort.median()
        whole = []
        bowtie_alone = None
        pv = None
        for t in tools[1:]:
            tm = t.median()
            if tm is None or t.failed():
                continue
            if t.key == "pervariant":
                pv = tm
                continue
            if t.key == "before":
                continue
            if t.key == "bowtie":
                bowtie_alone = tm
                if build is not None and build.status == "ok":
                    whole.append(("bowtie (build + search)", tm + build.wall))
                continue
            whole.append((t.label, tm))
        best = min(whole, key=lambda x: x[1]) if whole else None
        g = ort.good()
        sys_share = (statistics.median(r.sys for r in g) / m) if g and m else None
        w("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            workload, budget, fmt_s(m), fmt_ratio(m / floor_s if m and floor_s else None),
            best[0] if best else "-", fmt_s(best[1]) if best else "-",
            fmt_ratio(best[1] / m if best and m else None),
            fmt_ratio(bowtie_alone / m if bowtie_alone and m else None),
            fmt_ratio(pv / m if pv and m else None),
            "%.0f%%" % (100 * sys_share) if sys_share is not None else "-"))
    w("")

    if scale:
        w("## Linear scaling (ortanik, genome-like files, both strands)")
        w("")
        w("| budget | file | Mb | runs | median s | s per 100 Mb | peak RSS MiB | sites |")
        w("|---|---|---|---|---|---|---|---|")
        for (budget, mb), t in sorted(scale.items()):
            m = t.median()
            g = t.good()
            w("| %d | genome_%dmb.fa | %d | %s | %s | %s | %s | %s |" % (
                budget, mb, mb, run_status(t), fmt_s(m), fmt_s(m * 100 / mb if m else None),
                fmt_mib(max(r.rss_kib for r in g) if g else None),
                t.sites[0] if t.sites else "-"))
        w("")

    if expand:
        w("## Variant-table expansion (expand_bench, 3 repetitions)")
        w("")
        w("```")
        w(expand)
        w("```")
        w("")

    w("## Peers")
    w("")
    for line in peer_lines(cfg):
        w("- " + line)
    w("")
    text = "\n".join(L)
    with open(cfg.report, "w") as f:
        f.write(text)
    print(text)
    log("report written to %s" % cfg.report)


def first_line(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        out = (p.stdout or p.stderr).strip().splitlines()
        return out[0] if out else "?"
    except (OSError, subprocess.TimeoutExpired):
        return "?"


def read_outputs(tools):
    """The digest (builds of ortanik), site set and counts of each good run's
    output. Sites are compared as sets of (sequence, start, motif, strand);
    the counts are of records (ortanik's tabular records, the peers' hit
    lines), so a peer that printed a hit twice would show it in the count
    but not in the sets."""
    for t in tools:
        if not t.good() or not os.path.exists(t.out):
            continue
        if t.key in ("ortanik", "pervariant", "before"):
            t.digest = file_digest(t.out)
        try:
            t.site_set = set(t.parser(t.out))
            t.sites = tally(t.parser(t.out))
        except (ValueError, IndexError) as e:
            t.note = "output not understood: %s" % e


def note_agreement(tools, seq_path, length):
    """Notes on each tool after the first (ortanik): whether its output is
    byte-identical (other builds of ortanik) or which sites differ (peers),
    by the content of the window; then frees the site sets."""
    ref = tools[0]
    seqs = None
    for t in tools[1:]:
        if t.key in ("pervariant", "before"):
            if t.digest and ref.digest:
                t.note = "output byte-identical to ortanik's" if t.digest == ref.digest \
                    else "OUTPUT DIFFERS from ortanik's"
            continue
        if t.site_set is None or ref.site_set is None:
            continue
        extra, missing = t.site_set - ref.site_set, ref.site_set - t.site_set
        if not extra and not missing:
            t.note = t.note or "same sites as ortanik"
            continue
        if seqs is None:
            seqs = load_fasta(seq_path)
        t.note = "%d extra, %d missing vs ortanik (%s)" % (
            len(extra), len(missing), classify(extra, missing, seqs, length))
    for t in tools:
        t.site_set = None  # free the memory


def machine_lines(cfg, load_start, load_end):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    mem = "?"
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = "%.1f GiB" % (int(line.split()[1]) / 1024 / 1024)
    cache = {}
    try:
        with open(os.path.join(cfg.build, "CMakeCache.txt")) as f:
            for line in f:
                if "=" in line and not line.startswith(("#", "//")):
                    k, v = line.rstrip("\n").split("=", 1)
                    cache[k.split(":")[0]] = v
    except OSError:
        pass
    build_type = cache.get("CMAKE_BUILD_TYPE", "?")
    flags = (cache.get("CMAKE_CXX_FLAGS", "") + " " +
             cache.get("CMAKE_CXX_FLAGS_" + build_type.upper(), "")).strip()
    compiler = first_line([cache.get("CMAKE_CXX_COMPILER", "c++"), "--version"])
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    branch = subprocess.run(["git", "-C", ROOT, "rev-parse", "--abbrev-ref", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    subject = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%s"],
                             capture_output=True, text=True).stdout.strip()
    sums = []
    for name in sorted({"motifs.fa", "promoters.fa", "genome_100mb.fa", cfg.genome}):
        path = os.path.join(cfg.data, name)
        if os.path.exists(path):
            sums.append("%s %s" % (name, file_digest(path)[:16]))
    return [
        "host: %s; %s" % (socket.gethostname(), platform.platform()),
        "CPU: %s; nproc %d" % (cpu, os.cpu_count() or 0),
        "memory: %s" % mem,
        "load average (1/5/15 min) at start %s, at end %s: the machine is shared with other "
        "work (builds of other branches), so medians, and ratios rather than seconds, are the "
        "figures to compare" % ("/".join("%.1f" % x for x in load_start),
                                "/".join("%.1f" % x for x in load_end)),
        "compiler: %s" % compiler,
        "build: CMAKE_BUILD_TYPE=%s, flags `%s`, -DORTANIK_BENCH=ON" % (build_type, flags),
        "commit: %s on %s (%s)%s" % (commit, branch, subject, ", with uncommitted changes" if dirty else ""),
        "data (sha256 prefix, from bench/generate.py): " + "; ".join(sums),
    ]


def peer_lines(cfg):
    out = []
    if "seqkit" in cfg.peers:
        out.append("seqkit %s (Debian `seqkit`): `seqkit locate -m B -f motifs.fa SEQ` with "
                   "`-j 1` and with its default of 4 threads; both strands by default." %
                   first_line(["seqkit", "version"]).replace("seqkit ", ""))
    if "patman" in cfg.peers:
        out.append("patman %s (Debian `patman`): `patman -e B -g 0 -P motifs.fa -D SEQ`; "
                   "`-e` is the edit budget and `-g 0` allows no gaps, so only mismatches "
                   "count (0 is also its default); both strands by default." %
                   first_line(["patman", "-V"]).replace("patman, ", ""))
    if "fuzznuc" in cfg.peers:
        out.append("fuzznuc (Debian `emboss`, %s): `fuzznuc -pattern @motifs -pmismatch B "
                   "-complement -rformat excel`." % first_line(["embossversion", "-auto"]))
    if "bowtie" in cfg.peers:
        out.append("bowtie (Debian `bowtie`, %s): index built once per workload with "
                   "`bowtie-build -q SEQ idx` (timed apart), then the motifs as reads: "
                   "`bowtie -f -v B -a -x idx motifs.fa`; `-v` counts mismatches only, "
                   "`-a` reports every alignment, both strands by default." %
                   first_line(["bowtie-align-s", "--version"]))
    return out


if __name__ == "__main__":
    main()
