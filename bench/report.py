#!/usr/bin/env python3
"""Turns the benchmark's measured runs into results.csv and the results section of README.md.

  report.py BENCH_DIR

Reads BENCH_DIR/results-raw.csv (one line per timed run; run 0 of each kind is the uncounted first
run), BENCH_DIR/wait.csv (the launcher's three-second wait as measured by the wait probe) and
BENCH_DIR/conditions.txt (where the installations were and the machine's load).
"""
import csv
import os
import platform
import re
import statistics
import subprocess
import sys

RATIO_TARGET = 1.2
LINEAR_TOLERANCE = 1.25  # the per-file cost of the largest step may exceed the first by this factor
MIB = 1024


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


def main(bench):
    conditions_path = os.path.join(bench, "conditions.txt")
    runs = {}
    list_bytes = {}
    with open(os.path.join(bench, "results-raw.csv")) as f:
        for row in csv.DictReader(f):
            if int(row["rep"]) == 0:
                continue
            key = (row["case"], int(row["files"]), row["program"])
            runs.setdefault(key, []).append((float(row["wall_s"]), int(row["max_rss_kib"])))
            list_bytes[(row["case"], int(row["files"]))] = int(row["list_bytes"])
    with open(os.path.join(bench, "wait.csv")) as f:
        waits = [int(r["wait_us"]) / 1e6 for r in csv.DictReader(f)]
    wait = statistics.median(waits)

    rows = []
    for case in ("update", "fresh"):
        for n in sorted({k[1] for k in runs if k[0] == case}):
            launcher = runs.get((case, n, "launcher"))
            baseline = runs.get((case, n, "baseline"))
            if not launcher or not baseline:
                continue
            l_time = statistics.median(t for t, _ in launcher)
            b_time = statistics.median(t for t, _ in baseline)
            l_rss = max(r for _, r in launcher)
            b_rss = max(r for _, r in baseline)
            lb = list_bytes[(case, n)]
            rows.append({
                "case": case, "files": n, "list_bytes": lb, "reps": len(launcher),
                "launcher_s": l_time, "launcher_net_s": l_time - wait, "baseline_s": b_time,
                "ratio": (l_time - wait) / b_time,
                "launcher_rss_kib": l_rss, "baseline_rss_kib": b_rss,
                "memory_limit_kib": b_rss + lb / 1024 + MIB,
                "launcher_spread_s": max(t for t, _ in launcher) - min(t for t, _ in launcher),
                "baseline_spread_s": max(t for t, _ in baseline) - min(t for t, _ in baseline),
            })

    fields = ["case", "files", "list_bytes", "reps", "launcher_s", "launcher_net_s", "baseline_s",
              "ratio", "launcher_rss_kib", "baseline_rss_kib", "memory_limit_kib",
              "launcher_spread_s", "baseline_spread_s"]
    with open(os.path.join(bench, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(fields)
        for r in rows:
            w.writerow([("%.4f" % r[k]) if isinstance(r[k], float) else r[k] for k in fields])

    lines = []
    verdicts = []
    for case in ("update", "fresh"):
        case_rows = [r for r in rows if r["case"] == case]
        if not case_rows:
            continue
        title = {"update": "Update of an installation that holds the old versions (the targets "
                           "apply here)",
                 "fresh": "Fresh installation: no destination exists yet (for information)"}[case]
        lines += ["#### " + title, "",
                  "| files | list | launcher − wait | baseline | ratio | launcher peak | "
                  "baseline peak | peak allowed | spread of the runs (launcher / baseline) |",
                  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for r in case_rows:
            lines.append("| %s | %.0f KiB | %.3f s | %.3f s | %.2f | %.1f MiB | %.1f MiB | "
                         "%.1f MiB | %.3f s / %.3f s |" % (
                             "{:,}".format(r["files"]), r["list_bytes"] / 1024, r["launcher_net_s"],
                             r["baseline_s"], r["ratio"], r["launcher_rss_kib"] / MIB,
                             r["baseline_rss_kib"] / MIB, r["memory_limit_kib"] / MIB,
                             r["launcher_spread_s"], r["baseline_spread_s"]))
        lines.append("")
        steps = []
        for a, b in zip(case_rows, case_rows[1:]):
            dn = b["files"] - a["files"]
            steps.append((a["files"], b["files"],
                          (b["launcher_net_s"] - a["launcher_net_s"]) / dn * 1e6,
                          (b["baseline_s"] - a["baseline_s"]) / dn * 1e6))
        if steps:
            lines.append("Cost of each further file: " + "; ".join(
                "{:,} → {:,} files: launcher {:.0f} µs, baseline {:.0f} µs".format(*s)
                for s in steps) + ".")
            lines.append("")
        if case == "update":
            worst = max(case_rows, key=lambda r: r["ratio"])
            verdicts.append("time: %s (worst ratio %.2f at %s files, target %.1f)" % (
                "met" if worst["ratio"] <= RATIO_TARGET else "MISSED", worst["ratio"],
                "{:,}".format(worst["files"]), RATIO_TARGET))
            if len(steps) >= 2:
                growth = steps[-1][2] / steps[0][2]
                verdicts.append("linear cost: {} (per-file cost {:,} → {:,} files is {:.2f} × that "
                                "of {:,} → {:,} files, at most {:.2f} allowed)".format(
                                    "met" if growth <= LINEAR_TOLERANCE else "MISSED",
                                    steps[-1][0], steps[-1][1], growth, steps[0][0],
                                    steps[0][1], LINEAR_TOLERANCE))
            over = [r for r in case_rows if r["launcher_rss_kib"] > r["memory_limit_kib"]]
            verdicts.append("peak memory: %s" % (
                "met at every size" if not over else "MISSED at " + ", ".join(
                    "{:,} files ({:.1f} MiB over)".format(
                        r["files"], (r["launcher_rss_kib"] - r["memory_limit_kib"]) / MIB)
                    for r in over)))

    conditions = ""
    if os.path.exists(conditions_path):
        with open(conditions_path) as f:
            conditions = f.read().strip()
    section = [
        "Measured %s%s." % (machine(), (", " + conditions) if conditions else ""),
        "",
        "The launcher's wait measured %.4f s (median of %d probes); it is taken off every launcher "
        "time below. Times are medians of %d alternating runs of each program (the spread is the "
        "slowest less the fastest run); peaks are the largest of those runs." % (wait, len(waits), rows[0]["reps"] if rows else 0),
        "",
    ] + lines + ["Targets (update case): " + "; ".join(verdicts) + ".", "", "![time against "
                 "number of files](plot.png)"]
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
