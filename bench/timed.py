#!/usr/bin/env python3
"""Runs one Windows program under Wine as a whole process and measures what it cost.

  timed.py DIR SERVER_PID WAIT4 -- COMMAND [ARGS...]

Runs COMMAND (wine64 and the Windows program) in folder DIR through WAIT4 (the program built from
wait4.c) and prints one line:

  wall_s,user_s,sys_s,server_s,server_after_s,max_rss_kib,status

- wall_s: from the fork to the exit, as wait4 saw it.
- user_s, sys_s: the user and system time of the process tree as its parent sees it at exit
  (wait4's resource usage). wine64 execs Wine's loader in the same process, and the Windows program
  runs in it, so this is the program's own Unix process and any child that it waited for; a
  process that the program starts, such as the manager, is detached by Wine and not counted.
- server_s: the user + system time that the wineserver SERVER_PID spent from just before the start
  to just after the exit (/proc/PID/stat fields 14 and 15, in clock ticks); empty when SERVER_PID
  is "-".
- server_after_s: the wineserver's time from the exit until the manager that the program started
  has ended (see below); not part of the run's cost, kept to show how little falls there.
- max_rss_kib: the peak resident set size of the process.

The program's standard error goes to DIR/stderr.txt; timed.py copies it to its own when the
status is not 0.

When DIR holds the manager's program ($BENCH_MANAGER_PROGRAM, brox_manager.exe when unset), the
program is expected to start it: timed.py then waits, after the exit, for the manager's mark
DIR/manager_ran and for its process to end, so that the next run does not share the machine with
it, and exits with status 3 when it does not appear within 20 s.
"""
import os
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")
MANAGER_PROGRAM = os.environ.get("BENCH_MANAGER_PROGRAM", "brox_manager.exe")


def server_ticks(pid):
    if pid == "-":
        return None
    with open("/proc/%s/stat" % pid) as f:
        # The command name in field 2 may hold spaces: count the fields after its closing bracket.
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # fields 14 (utime) and 15 (stime)


def manager_running(windows_path):
    """Whether a process runs whose command line names windows_path (Wine shows it that way)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().decode("utf-8", "replace").lower()
        except OSError:
            continue
        if windows_path in cmdline:
            return True
    return False


def await_manager(d):
    mark = os.path.join(d, "manager_ran")
    windows_path = ("z:" + os.path.join(d, MANAGER_PROGRAM).replace("/", "\\")).lower()
    deadline = time.monotonic() + 20
    while not os.path.exists(mark) or manager_running(windows_path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    d, server, wait4, command = argv[0], argv[1], argv[2], argv[4:]
    before = server_ticks(server)
    with open(os.path.join(d, "stderr.txt"), "w") as errors:
        measured = subprocess.run([wait4] + command, cwd=d, stdout=subprocess.PIPE,
                                  stderr=errors, text=True)
    at_exit = server_ticks(server)
    if measured.returncode != 0:
        return measured.returncode
    wall, user, system, rss, status = measured.stdout.split()
    status = int(status)
    if status == 0 and os.path.exists(os.path.join(d, MANAGER_PROGRAM)) and not await_manager(d):
        print("timed: the manager did not run in %s" % d, file=sys.stderr)
        status = status or 3
    after = server_ticks(server)
    if status != 0:
        with open(os.path.join(d, "stderr.txt")) as errors:
            sys.stderr.write(errors.read())
    server_s = "" if before is None else "%.2f" % ((at_exit - before) / TICK)
    server_after_s = "" if before is None else "%.2f" % ((after - at_exit) / TICK)
    print("%s,%s,%s,%s,%s,%s,%d" % (wall, user, system, server_s, server_after_s, rss, status))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
