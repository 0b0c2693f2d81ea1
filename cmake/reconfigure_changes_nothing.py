#!/usr/bin/env python3
"""Configuring a configured tree again, as every `make build` does, must change nothing the build
reads: neither a build command nor a file the configure step writes (a source stamped with the
time, say), or every target depending on it would be built again. The tree is configured once
first, so a commit or edit made since its last configure does not count against the second.

usage: reconfigure_changes_nothing.py CMAKE NINJA BUILD_DIR
"""
import hashlib
import os
import subprocess
import sys


CMAKE, NINJA = sys.argv[1:3]


def ninja(build, *args):
    return subprocess.run([NINJA, "-C", build, *args], capture_output=True, text=True, check=True).stdout


def configure(build):
    run = subprocess.run([CMAKE, build], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"configuring {build} failed:\n{run.stderr}")


def what_the_build_reads(build):
    """Every build command, and the content of each file in the build tree that the build reads
    but does not make itself."""
    def full(path):
        return os.path.normpath(os.path.join(build, path))

    made = {full(line.rsplit(": ", 1)[0]) for line in ninja(build, "-t", "targets", "all").splitlines()}
    read = {full(path) for path in ninja(build, "-t", "inputs").split()}
    read |= {full(line.strip()) for line in ninja(build, "-t", "deps").splitlines() if line.startswith("    ")}
    files = {}
    for path in sorted(read - made):
        if path.startswith(build + os.sep) and os.path.isfile(path):
            with open(path, "rb") as f:
                files[os.path.relpath(path, build)] = hashlib.sha256(f.read()).hexdigest()
    return ninja(build, "-t", "commands").splitlines(), files


def main():
    build = os.path.abspath(sys.argv[3])
    configure(build)
    commands, files = what_the_build_reads(build)
    configure(build)
    commands_again, files_again = what_the_build_reads(build)
    changed = sorted(path for path in files.keys() | files_again.keys() if files.get(path) != files_again.get(path))
    new_commands = sorted(set(commands_again) - set(commands))
    for path in changed:
        print("configuring again rewrote", path)
    for command in new_commands[:10]:
        print("configuring again changed the command", command)
    if changed or new_commands:
        return 1
    print(f"configuring again changed no command and none of the {len(files)} files of the build tree the build reads")
    return 0


if __name__ == "__main__":
    sys.exit(main())
