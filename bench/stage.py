#!/usr/bin/env python3
"""Lays out installations for the benchmark and checks what a run left behind.

  stage.py install DIR N CASE    a new installation for an update of N files
  stage.py stage DIR N TAG CASE  brings the installation back to CASE and stages an update of the
                                 N files whose contents carry TAG: files_to_update with its list,
                                 .blocking_files and .need_reboot
  stage.py check DIR N TAG       every destination holds the staged contents, and files_to_update
                                 and .need_reboot are gone

CASE is one of
  update  nine files in ten are installed in their old version; every tenth file is new, in a
          folder that exists
  first   a first installation: no listed file and none of their folders exist

Files sit 50 to a folder, 20 folders to a group, so that 50,000 files fill 1,000 folders in 50
groups: app/g049/l19/file49999.dat. The list uses forward slashes, as the manager writes it.
"""
import os
import shutil
import sys

FILES_PER_FOLDER = 50
FOLDERS_PER_GROUP = 20
NEW_EVERY = 10  # in an update, file i is new when i % NEW_EVERY == NEW_EVERY - 1
SOURCE = "files_to_update"
CASES = ("update", "first")
# The program that the launcher starts, which .blocking_files names (bench/run.sh sets it from the
# build).
MANAGER_PROGRAM = os.environ.get("BENCH_MANAGER_PROGRAM", "brox_manager.exe")


def entry(i):
    folder = i // FILES_PER_FOLDER
    return "app/g%03d/l%02d/file%05d.dat" % (folder // FOLDERS_PER_GROUP,
                                               folder % FOLDERS_PER_GROUP, i)


def is_new(i):
    return i % NEW_EVERY == NEW_EVERY - 1


def write_tree(root, indices, text):
    made = set()
    for i in indices:
        path = os.path.join(root, entry(i))
        folder = os.path.dirname(path)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        with open(path, "w") as f:
            f.write("%s %d\n" % (text, i))


def install(d, n, case):
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    if case == "update":
        write_tree(d, [i for i in range(n) if not is_new(i)], "old")


def stage(d, n, tag, case):
    # A run leaves every file installed: undo what the case says is not there yet.
    if case == "first":
        if os.path.exists(os.path.join(d, "app")):
            shutil.rmtree(os.path.join(d, "app"))
    else:
        for i in range(n):
            if is_new(i):
                try:
                    os.remove(os.path.join(d, entry(i)))
                except FileNotFoundError:
                    pass
    src = os.path.join(d, SOURCE)
    if os.path.exists(src):
        shutil.rmtree(src)
    os.makedirs(src)
    write_tree(src, range(n), tag)
    with open(os.path.join(src, "files"), "w") as f:
        f.write("".join(entry(i) + "\n" for i in range(n)))
    with open(os.path.join(d, ".blocking_files"), "w", encoding="utf-8") as f:
        f.write(MANAGER_PROGRAM + "\n")
    with open(os.path.join(d, ".need_reboot"), "w") as f:
        f.write("")
    for name in ("launcher.log", "manager_ran"):
        path = os.path.join(d, name)
        if os.path.exists(path):
            os.remove(path)


def check(d, n, tag):
    problems = []
    for gone in (SOURCE, ".need_reboot"):
        if os.path.exists(os.path.join(d, gone)):
            problems.append("%s is still there" % gone)
    wrong = 0
    for i in range(n):
        try:
            with open(os.path.join(d, entry(i))) as f:
                ok = f.read() == "%s %d\n" % (tag, i)
        except OSError:
            ok = False
        if not ok:
            wrong += 1
            if wrong <= 3:
                problems.append("%s does not hold the staged contents" % entry(i))
    if wrong > 3:
        problems.append("%d files in all do not hold the staged contents" % wrong)
    for p in problems:
        print("check: " + p, file=sys.stderr)
    return 1 if problems else 0


def main(args):
    if len(args) == 4 and args[0] == "install" and args[3] in CASES:
        install(args[1], int(args[2]), args[3])
        return 0
    if len(args) == 5 and args[0] == "stage" and args[4] in CASES:
        stage(args[1], int(args[2]), args[3], args[4])
        return 0
    if len(args) == 4 and args[0] == "check":
        return check(args[1], int(args[2]), args[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
