#!/usr/bin/env python3
"""Lays out installations for the benchmark and checks what a run left behind.

  stage.py install DIR N [--fresh]   a new installation of N files with the old version in place
                                     (with --fresh: none of the N files installed yet)
  stage.py stage DIR N TAG [--fresh] stages an update of the N files whose contents carry TAG:
                                     files_to_update with its list, .blocking_files, .need_reboot;
                                     with --fresh the installed files and their folders go first
  stage.py check DIR N TAG [--marker] every destination holds the staged contents and the staged
                                     folder is gone (with --marker: the reboot marker too)

Files sit 50 to a folder, 20 folders to a group, so that 50,000 files fill 1,000 folders in 50
groups: app/g049/l19/file49999.dat. The list uses forward slashes, as the manager writes it.
"""
import os
import shutil
import sys

FILES_PER_FOLDER = 50
FOLDERS_PER_GROUP = 20
SOURCE = "files_to_update"


def entry(i):
    folder = i // FILES_PER_FOLDER
    return "app/g%03d/l%02d/file%05d.dat" % (folder // FOLDERS_PER_GROUP,
                                               folder % FOLDERS_PER_GROUP, i)


def folders(n):
    seen = []
    for i in range(0, n, FILES_PER_FOLDER):
        seen.append(os.path.dirname(entry(i)))
    return seen


def write_tree(root, n, text):
    for d in folders(n):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for i in range(n):
        with open(os.path.join(root, entry(i)), "w") as f:
            f.write("%s %d\n" % (text, i))


def install(d, n, fresh):
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    if not fresh:
        write_tree(d, n, "old")


def stage(d, n, tag, fresh):
    if fresh and os.path.exists(os.path.join(d, "app")):
        shutil.rmtree(os.path.join(d, "app"))
    src = os.path.join(d, SOURCE)
    if os.path.exists(src):
        shutil.rmtree(src)
    os.makedirs(src)
    write_tree(src, n, tag)
    with open(os.path.join(src, "files"), "w") as f:
        f.write("".join(entry(i) + "\n" for i in range(n)))
    with open(os.path.join(d, ".blocking_files"), "w") as f:
        f.write("brox_manager.exe\n")
    with open(os.path.join(d, ".need_reboot"), "w") as f:
        f.write("")
    for name in ("launcher.log", "manager_ran"):
        path = os.path.join(d, name)
        if os.path.exists(path):
            os.remove(path)


def check(d, n, tag, marker):
    problems = []
    for gone in (SOURCE, ".need_reboot") if marker else (SOURCE,):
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


def main(argv):
    fresh = "--fresh" in argv
    marker = "--marker" in argv
    args = [a for a in argv if a not in ("--fresh", "--marker")]
    if len(args) >= 3 and args[0] == "install":
        install(args[1], int(args[2]), fresh)
        return 0
    if len(args) >= 4 and args[0] == "stage":
        stage(args[1], int(args[2]), args[3], fresh)
        return 0
    if len(args) >= 4 and args[0] == "check":
        return check(args[1], int(args[2]), args[3], marker)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
