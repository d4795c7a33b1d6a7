#!/usr/bin/env python3
"""Turns the benchmark's measured runs into results/summary.csv and the results section of
README.md, and checks the targets.

  report.py BENCH_DIR

Reads from BENCH_DIR/results/, for each storage measured (tmpfs, disk): runs-STORAGE.csv (one line
per run; run 0 of each kind is the uncounted first run), waits-STORAGE.csv (the launcher's wait as
the wait probe measured it) and conditions-STORAGE.txt (the machine's load); syscalls.csv (the
system calls counted at 1,000 and 2,000 files) and calls.csv (the launcher's own per-file calls,
priced one kind at a time), when there. The targets are checked on tmpfs.
Exit status 0 whether or not a target is met; 1 when there is nothing to report.
"""
import csv
import os
import platform
import re
import statistics
import subprocess
import sys

STORAGES = {"tmpfs": "installations in memory (tmpfs)",
            "disk": "installations on disk (the build folder's file system)"}
CASES = {"update": "Update: nine destinations in ten exist",
         "first": "First installation: no destination and none of their folders exist"}
LARGE = 10000  # from this many files on, the tighter ratio targets apply
RATIO_TARGET = {("update", False): 1.10, ("update", True): 1.05,
                ("first", False): 1.20, ("first", True): 1.15}
LINEAR_TOLERANCE = 1.25  # per-file CPU of the last step at most this times that of the first
MIB = 1024.0


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
    try:
        wine = subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True,
                              text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        wine = "wine64 (version unknown)"
    try:
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    except OSError:
        debian = platform.system()
    return "%s, %d cores, %.0f GiB, %s, Linux %s, %s" % (
        cpu, os.cpu_count(), mem_kib / 1024 / 1024, debian, platform.release(), wine)


def ratio_target(case, files):
    return RATIO_TARGET[(case, files >= LARGE)]


def spread(values):
    return min(values), max(values)


def summarise(runs_path, wait):
    """One row per case and size: medians, ranges and peaks of the counted runs."""
    runs = {}
    with open(runs_path) as f:
        for row in csv.DictReader(f):
            if int(row["rep"]) == 0:
                continue
            key = (row["case"], int(row["files"]))
            user, system = float(row["user_s"]), float(row["sys_s"])
            server = float(row["server_s"] or 0)
            runs.setdefault(key, {}).setdefault(row["program"], {})[int(row["rep"])] = {
                "cpu": user + system + server, "user": user, "sys": system, "server": server,
                "server_after": float(row["server_after_s"] or 0),
                "wall": float(row["wall_s"]), "rss": int(row["max_rss_kib"]),
                "list": int(row["list_bytes"])}
    rows = []
    for case in CASES:
        for files in sorted(n for c, n in runs if c == case):
            both = runs[(case, files)]
            if "launcher" not in both or "baseline" not in both:
                continue
            l_runs, b_runs = both["launcher"], both["baseline"]
            paired = [l_runs[r]["cpu"] / b_runs[r]["cpu"] for r in l_runs if r in b_runs]
            row = {"case": case, "files": files, "reps": len(l_runs),
                   "list_bytes": next(iter(l_runs.values()))["list"]}
            for name, program in (("launcher", l_runs), ("baseline", b_runs)):
                for k in ("cpu", "user", "sys", "server", "server_after"):
                    row["%s_%s_s" % (name, k)] = statistics.median(r[k] for r in program.values())
                row[name + "_cpu_min_s"], row[name + "_cpu_max_s"] = spread(
                    [r["cpu"] for r in program.values()])
                walls = [r["wall"] - (wait if name == "launcher" else 0) for r in program.values()]
                row[name + "_wall_s"] = statistics.median(walls)
                row[name + "_wall_min_s"], row[name + "_wall_max_s"] = spread(walls)
                row[name + "_rss_kib"] = max(r["rss"] for r in program.values())
            row["cpu_ratio"] = row["launcher_cpu_s"] / row["baseline_cpu_s"]
            row["cpu_ratio_min"], row["cpu_ratio_max"] = spread(paired)
            row["wall_ratio"] = row["launcher_wall_s"] / row["baseline_wall_s"]
            row["memory_limit_kib"] = row["baseline_rss_kib"] + row["list_bytes"] / 1024 + MIB
            rows.append(row)
    return rows


def seconds(value, low, high):
    return "%.3f s (%.3f–%.3f)" % (value, low, high)


def steps_of(rows):
    """Per-file CPU between consecutive sizes: (from, to, launcher µs, baseline µs)."""
    out = []
    for a, b in zip(rows, rows[1:]):
        dn = b["files"] - a["files"]
        out.append((a["files"], b["files"],
                    (b["launcher_cpu_s"] - a["launcher_cpu_s"]) / dn * 1e6,
                    (b["baseline_cpu_s"] - a["baseline_cpu_s"]) / dn * 1e6))
    return out


def case_tables(case_rows, storage):
    lines = ["| files | launcher CPU | of it wineserver | baseline CPU | of it wineserver | "
             "ratio | paired runs' ratios | target |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in case_rows:
        target = ratio_target(r["case"], r["files"])
        lines.append("| {:,} | {} | {:.3f} s | {} | {:.3f} s | **{:.2f}** | {:.2f}–{:.2f} | {} |"
                     .format(r["files"],
                             seconds(r["launcher_cpu_s"], r["launcher_cpu_min_s"],
                                     r["launcher_cpu_max_s"]),
                             r["launcher_server_s"],
                             seconds(r["baseline_cpu_s"], r["baseline_cpu_min_s"],
                                     r["baseline_cpu_max_s"]),
                             r["baseline_server_s"], r["cpu_ratio"], r["cpu_ratio_min"],
                             r["cpu_ratio_max"],
                             ("≤ %.2f" % target) if storage == "tmpfs" else "–"))
    lines += ["", "Wall time and peak memory of the same runs:", "",
              "| files | list | launcher − wait | baseline | ratio | launcher peak | "
              "baseline peak | peak allowed |",
              "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in case_rows:
        lines.append("| {:,} | {:.0f} KiB | {} | {} | {:.2f} | {:.1f} MiB | {:.1f} MiB | "
                     "{:.1f} MiB |".format(
                         r["files"], r["list_bytes"] / 1024,
                         seconds(r["launcher_wall_s"], r["launcher_wall_min_s"],
                                 r["launcher_wall_max_s"]),
                         seconds(r["baseline_wall_s"], r["baseline_wall_min_s"],
                                 r["baseline_wall_max_s"]),
                         r["wall_ratio"], r["launcher_rss_kib"] / MIB,
                         r["baseline_rss_kib"] / MIB, r["memory_limit_kib"] / MIB))
    lines += ["", "Not counted: the wineserver's time after the exit, until the manager that the "
              "program started had ended (medians): " + "; ".join(
                  "{:,} files: launcher {:.3f} s, baseline {:.3f} s".format(
                      r["files"], r["launcher_server_after_s"], r["baseline_server_after_s"])
                  for r in case_rows) + "."]
    steps = steps_of(case_rows)
    if steps:
        lines += ["", "CPU of each further file: " + "; ".join(
            "{:,} → {:,} files: launcher {:.0f} µs, baseline {:.0f} µs".format(*s)
            for s in steps) + "."]
    return lines


def verdicts(case, case_rows):
    """The targets of one case on tmpfs: a list of (met, text)."""
    out = []
    for r in case_rows:
        target = ratio_target(case, r["files"])
        if r["cpu_ratio"] <= target:
            out.append((True, "{:,} files: CPU ratio {:.2f}, at most {:.2f}: met".format(
                r["files"], r["cpu_ratio"], target)))
            continue
        excess = r["launcher_cpu_s"] - target * r["baseline_cpu_s"]
        extra = r["launcher_cpu_s"] - r["baseline_cpu_s"]
        parts = []
        for k, name in (("user", "user time of the program"), ("sys", "its system time"),
                        ("server", "the wineserver")):
            parts.append("{} {:+.0f} µs".format(
                name, (r["launcher_%s_s" % k] - r["baseline_%s_s" % k]) / r["files"] * 1e6))
        out.append((False, "{:,} files: CPU ratio {:.2f}, at most {:.2f}: **missed by {:.2f}** "
                    "({:.3f} s of CPU too many). The launcher's extra {:.3f} s, per file: {}"
                    .format(r["files"], r["cpu_ratio"], target, r["cpu_ratio"] - target, excess,
                            extra, ", ".join(parts))))
    steps = steps_of(case_rows)
    if len(steps) >= 2 and steps[0][2] > 0:
        growth = steps[-1][2] / steps[0][2]
        text = ("linear: the launcher's CPU per file from {:,} to {:,} files is {:.2f} × that "
                "from {:,} to {:,}, at most {:.2f}".format(steps[-1][0], steps[-1][1], growth,
                                                           steps[0][0], steps[0][1],
                                                           LINEAR_TOLERANCE))
        met = growth <= LINEAR_TOLERANCE
        out.append((met, text + (": met" if met else ": **missed by %.2f**" % (
            growth - LINEAR_TOLERANCE))))
    over = [r for r in case_rows if r["launcher_rss_kib"] > r["memory_limit_kib"]]
    out.append((not over, "peak memory: " + ("within the baseline's peak + the list + 1 MiB at "
                                             "every size" if not over else "**over** at " +
                                             ", ".join("{:,} files by {:.2f} MiB".format(
                                                 r["files"], (r["launcher_rss_kib"] -
                                                              r["memory_limit_kib"]) / MIB)
                                                 for r in over))))
    return out


def syscall_section(path):
    """Per-file system calls from the runs at 1,000 and 2,000 files, launcher beside baseline."""
    counts = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            key = (row["case"], row["program"], row["process"], row["syscall"])
            counts.setdefault(key, {})[int(row["files"])] = int(row["calls"])
    sizes = sorted({n for c in counts.values() for n in c})
    if len(sizes) < 2:
        return []
    low, high = sizes[0], sizes[-1]

    def per_file(case, program, process, syscall=None):
        total = 0
        for (c, p, s, name), by_size in counts.items():
            if (c, p, s) == (case, program, process) and syscall in (None, name):
                total += by_size.get(high, 0) - by_size.get(low, 0)
        return total / (high - low)

    lines = ["System calls per file (the difference between runs of {:,} and {:,} files, counted "
             "with `strace -c`: `-f` on the program, which takes in the manager it starts, and "
             "`-p` on the wineserver):".format(low, high), "",
             "| case | process | launcher | baseline | largest differences (launcher − baseline) |",
             "|---|---|---:|---:|---|"]
    for case in CASES:
        if not any(k[0] == case for k in counts):
            continue
        for process, name in (("program", "program"), ("server", "wineserver")):
            names = {k[3] for k in counts if k[0] == case and k[2] == process}
            diffs = sorted(((per_file(case, "launcher", process, s) -
                             per_file(case, "baseline", process, s), s) for s in names),
                           key=lambda d: -abs(d[0]))
            shown = ", ".join("`%s` %+.1f" % (s, d) for d, s in diffs[:5] if abs(d) >= 0.05)
            lines.append("| %s | %s | %.1f | %.1f | %s |" % (
                case, name, per_file(case, "launcher", process),
                per_file(case, "baseline", process), shown or "none"))
    return lines + [""]


CALLS = (("check", "the check before the first move: the source folder itself, the entry rules, "
                   "the clashes of the list's destinations, one question for each folder "
                   "and the attributes of each source (`GetFileAttributesW`)"),
         ("log", "the line `Moved: ` for each file, written to `launcher.log` (`WriteFile`)"))


def syscalls_beyond_walk(path, mode):
    counts = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            counts.setdefault(row["syscall"], {})[row["mode"]] = (int(row["calls"]),
                                                                  int(row["files"]))
    files = next(iter(next(iter(counts.values())).values()))[1] if counts else 1
    extra = []
    for name, by_mode in counts.items():
        calls = by_mode.get(mode, (0, files))[0]
        walk = by_mode.get("walk", (0, files))[0]
        if abs(calls - walk) / files >= 0.05:
            extra.append(((calls - walk) / files, name))
    extra.sort(key=lambda e: -abs(e[0]))
    return ", ".join("`%s` %+.1f" % (name, d) for d, name in extra) or "none"


def calls_section(path, update_rows):
    """The price of each kind of the launcher's own per-file calls, from bench_calls's runs."""
    cpu = {}
    files = 0
    with open(path) as f:
        for row in csv.DictReader(f):
            files = int(row["files"])
            cpu.setdefault(row["mode"], {})[int(row["rep"])] = (
                float(row["user_s"]) + float(row["sys_s"]) + float(row["server_s"] or 0))
    walk = cpu.get("walk", {})
    if not files or not walk or any(mode not in cpu for mode, _ in CALLS):
        return []
    lines = ["#### The launcher's own calls for each file, priced one kind at a time", "",
             "`bench_calls` (built from the launcher's own sources) reads the list of a staged "
             "update of {:,} files and forms each source path (the walk), and in the other runs "
             "also makes one kind of the launcher's per-file calls; nothing is moved. The price of "
             "a call is the median CPU time of its runs less that of the walk's, per file; in "
             "brackets the lowest and highest of each run less the walk of the same round, "
             "{} rounds.".format(files, len(walk)), "",
             "| call | CPU per file |", "|---|---:|"]
    total = 0.0
    for mode, title in CALLS:
        runs = cpu[mode]
        price = (statistics.median(runs.values()) - statistics.median(walk.values())) / files
        paired = [(runs[r] - walk[r]) / files for r in runs if r in walk]
        total += price
        lines.append("| {} | {:.1f} µs ({:.1f} to {:.1f}) |".format(
            title, price * 1e6, min(paired) * 1e6, max(paired) * 1e6))
    lines.append("| both | {:.1f} µs |".format(total * 1e6))
    traced = os.path.join(os.path.dirname(path), "calls-syscalls.csv")
    if os.path.exists(traced):
        lines += ["", "The system calls each kind makes per file (one run of each traced with "
                  "`strace -f -c`, less the walk's): " + "; ".join(
                      "{}: {}".format(mode, syscalls_beyond_walk(traced, mode))
                      for mode, _ in CALLS) + "."]
    steps = steps_of(update_rows)
    if steps:
        lines += ["", "Against the baseline's CPU for each further file of an update, these calls "
                  "come to " + "; ".join(
                      "{:.1f} % from {:,} to {:,} files ({:.0f} µs)".format(
                          total * 1e6 / baseline * 100, low, high, baseline)
                      for low, high, _, baseline in steps) + "."]
    return lines + [""]


def main(bench):
    results = os.path.join(bench, "results")
    section = ["Measured on %s." % machine(), ""]
    all_rows = []
    summary_verdicts = []
    for storage, storage_title in STORAGES.items():
        runs_path = os.path.join(results, "runs-%s.csv" % storage)
        if not os.path.exists(runs_path):
            continue
        with open(os.path.join(results, "waits-%s.csv" % storage)) as f:
            waits = [int(r["wait_us"]) / 1e6 for r in csv.DictReader(f)]
        wait = statistics.median(waits)
        rows = summarise(runs_path, wait)
        if not rows:
            continue
        for r in rows:
            r["storage"] = storage
        all_rows += rows
        conditions = ""
        conditions_path = os.path.join(results, "conditions-%s.txt" % storage)
        if os.path.exists(conditions_path):
            with open(conditions_path) as f:
                conditions = ", " + f.read().strip()
        section += ["### %s" % storage_title[0].upper() + storage_title[1:], "",
                    "Medians of {} alternating runs of each program (in brackets the fastest and "
                    "the slowest run; the paired runs' ratios are those of each launcher run to "
                    "the baseline run that followed it){}. The launcher's wait measured {:.4f} s "
                    "({:.4f}–{:.4f}, {} probes); it is taken off the launcher's wall time and "
                    "costs no CPU.".format(rows[0]["reps"], conditions, wait, min(waits),
                                           max(waits), len(waits)), ""]
        for case, title in CASES.items():
            case_rows = [r for r in rows if r["case"] == case]
            if not case_rows:
                continue
            section += ["#### %s" % title, ""] + case_tables(case_rows, storage) + [""]
            if storage == "tmpfs":
                for met, text in verdicts(case, case_rows):
                    summary_verdicts.append((met, "%s, %s" % (case, text)))
        if storage == "tmpfs":
            syscalls = os.path.join(results, "syscalls.csv")
            if os.path.exists(syscalls):
                section += syscall_section(syscalls)
            calls = os.path.join(results, "calls.csv")
            if os.path.exists(calls):
                section += calls_section(calls, [r for r in rows if r["case"] == "update"])
    if not all_rows:
        print("report.py: no runs in %s" % results, file=sys.stderr)
        return 1
    if summary_verdicts:
        missed = sum(1 for met, _ in summary_verdicts if not met)
        section += ["### Targets (installations in memory)", "",
                    ("Every target is met." if not missed else
                     "%d of %d targets missed." % (missed, len(summary_verdicts))), ""]
        section += ["- " + text for _, text in summary_verdicts] + [""]
    section += ["![CPU time against the number of files](plot.png)"]

    fields = ["storage", "case", "files", "list_bytes", "reps",
              "launcher_cpu_s", "launcher_cpu_min_s", "launcher_cpu_max_s",
              "baseline_cpu_s", "baseline_cpu_min_s", "baseline_cpu_max_s",
              "cpu_ratio", "cpu_ratio_min", "cpu_ratio_max",
              "launcher_user_s", "launcher_sys_s", "launcher_server_s",
              "baseline_user_s", "baseline_sys_s", "baseline_server_s",
              "launcher_server_after_s", "baseline_server_after_s",
              "launcher_wall_s", "launcher_wall_min_s", "launcher_wall_max_s",
              "baseline_wall_s", "baseline_wall_min_s", "baseline_wall_max_s", "wall_ratio",
              "launcher_rss_kib", "baseline_rss_kib", "memory_limit_kib"]
    with open(os.path.join(results, "summary.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(fields)
        for r in all_rows:
            w.writerow([("%.4f" % r[k]) if isinstance(r[k], float) else r[k] for k in fields])

    text = "\n".join(section)
    readme = os.path.join(bench, "README.md")
    start, end = "<!-- results: written by report.py -->", "<!-- end of results -->"
    with open(readme) as f:
        body = f.read()
    if start in body and end in body:
        head, rest = body.split(start, 1)
        _, tail = rest.split(end, 1)
        with open(readme, "w") as f:
            f.write(head + start + "\n" + text + "\n" + end + tail)
    print(text)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
