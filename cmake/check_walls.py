#!/usr/bin/env python3
"""Checks every file of the tree against walls.txt by what the compiler
includes, not by how an #include is spelled: each file is preprocessed
(-E -H) and the headers it includes itself (depth one, as the compiler
found them: <...>, "../", indented, a macro) must lie in its own room or a
room its row names. What an allowed header includes in turn is checked as
that header's own file, so the table is closed under inclusion.

  check_walls.py ROOT [STAMP] [--compiler CXX]

Fails naming FILE:LINE of each include past a wall; touches STAMP when
none is. Files outside every room (tests, benches) are not checked."""
import concurrent.futures
import os
import re
import subprocess
import sys


def read_walls(path):
    walls = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not re.match(r"[a-z]", line):
                continue
            words = line.split()
            walls[words[0]] = set(words[1:])
    return walls


def room_of(relative, rooms):
    """The longest room the path lies in, or None."""
    best = None
    for room in rooms:
        if relative.startswith(room + "/") and (best is None or len(room) > len(best)):
            best = room
    return best


def mayUseAll(room, walls):
    """Whether `room` may include every room but those above it (which may
    include it): nothing of it to check (the tests' row), so it is not
    preprocessed."""
    return all(other == room or other in walls[room] or room in walls[other] or other.startswith(room + "/")
               for other in walls)


def direct_includes(compiler, root, path):
    """The files `path` includes itself, as the compiler resolved them."""
    run = subprocess.run(
        [compiler, "-std=c++20", "-x", "c++", "-I", root, "-E", "-H", "-o", os.devnull, path],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace", cwd=root)
    found = []
    for line in run.stderr.splitlines():
        m = re.match(r"^\. (.+)$", line)
        if m:
            found.append(os.path.realpath(m.group(1)))
    missing = [l for l in run.stderr.splitlines() if "fatal error" in l]
    return found, missing


def line_of(path, target):
    """The line of `path` whose #include names `target`'s file (or, for an
    include through a macro, the line that names it), else 0."""
    name = os.path.basename(target)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for wanted in (lambda t: re.match(r"\s*#\s*include\b", t) and name in t, lambda t: name in t):
        for number, text in enumerate(lines, 1):
            if wanted(text):
                return number
    return 0


def main(argv):
    args = [a for a in argv[1:]]
    compiler = os.environ.get("CXX", "c++")
    if "--compiler" in args:
        at = args.index("--compiler")
        compiler = args[at + 1]
        del args[at:at + 2]
    depfile = None
    if "--depfile" in args:
        at = args.index("--depfile")
        depfile = args[at + 1]
        del args[at:at + 2]
    if not args:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    root = os.path.realpath(args[0])
    stamp = args[1] if len(args) > 1 else None
    walls = read_walls(os.path.join(root, "walls.txt"))
    files = []
    folders = []
    for room in walls:
        for folder, _, names in os.walk(os.path.join(root, room)):
            folders.append(folder)
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(folder, name)
                    if room_of(os.path.relpath(path, root), walls) == room and not mayUseAll(room, walls):
                        files.append((room, path))
    bad = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda f: (f, direct_includes(compiler, root, f[1])), files)
        for (room, path), (included, missing) in results:
            shown = os.path.relpath(path, root)
            for m in missing:
                bad.append(f"{shown}: cannot be preprocessed to check its includes: {m}")
            for target in included:
                relative = os.path.relpath(target, root)
                if relative.startswith(".."):
                    continue  # outside the tree: the system's and the libraries'
                to = room_of(relative, walls)
                if to is None or to == room or to in walls[room]:
                    continue
                bad.append(f"{shown}:{line_of(path, target)}: {room} may not include {relative} (the walls: walls.txt)")
    for line in sorted(bad):
        print(line, file=sys.stderr)
    if bad:
        print("an #include reaches past a wall", file=sys.stderr)
        return 1
    if stamp:
        with open(stamp, "a"):
            os.utime(stamp, None)
    if stamp and depfile:
        # What the check read, for the build to run it again when one
        # changes: each file, and each folder (a file added or removed).
        def escaped(p):
            return p.replace("\\", "\\\\").replace(" ", "\\ ").replace("$", "$$").replace("#", "\\#")
        with open(depfile, "w", encoding="utf-8") as f:
            f.write(escaped(stamp) + ":")
            for p in sorted(set(folders)) + [path for _, path in files]:
                f.write(" \\\n  " + escaped(p))
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
