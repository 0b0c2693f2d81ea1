#!/usr/bin/env python3
"""Every custom command of the build runs under the Makefile generator from an empty build
folder. Ninja makes the folder of a command's output before running it; make does not, so a
command writing into a folder it does not make itself fails only there.

An empty folder is configured with -G "Unix Makefiles" and the options of the built tree, and
each custom command output is made by its own make rule, in the order of the targets' dependencies.
The programs and libraries a command runs are not built again: they are linked in from the built
tree, where they stand at the same paths.

usage: custom_commands_under_makefiles.py CMAKE SOURCE_DIR BUILT_TREE [-DOPTION=VALUE...]
"""
import glob
import json
import os
import subprocess
import sys
import tempfile


def codemodel(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    with open(glob.glob(os.path.join(reply, "index-*.json"))[0]) as f:
        index = json.load(f)
    model = next(o for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model["jsonFile"])) as f:
        targets = json.load(f)["configurations"][0]["targets"]
    loaded = {}
    for target in targets:
        with open(os.path.join(reply, target["jsonFile"])) as f:
            loaded[target["id"]] = json.load(f)
    return loaded


def in_dependency_order(targets):
    order, seen = [], set()

    def visit(target_id):
        if target_id in seen:
            return
        seen.add(target_id)
        for dependency in targets[target_id].get("dependencies", []):
            visit(dependency["id"])
        order.append(targets[target_id])

    for target_id in sorted(targets):
        visit(target_id)
    return order


def command_outputs(target, source_dir):
    """The files the target's custom commands make: its generated sources, and the main outputs
    that stand for commands of a custom target (their .rule files). CMake's own (object files,
    the target's phony file, Qt's automoc) sit under CMakeFiles or an _autogen folder."""
    for source in target.get("sources", []):
        path = os.path.join(source_dir, source["path"])
        if not source.get("isGenerated") or "/CMakeFiles/" in path or "_autogen/" in path:
            continue
        yield path[: -len(".rule")] if path.endswith(".rule") else path


def make_program(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_MAKE_PROGRAM:"):
                return line.split("=", 1)[1].strip()
    sys.exit("no CMAKE_MAKE_PROGRAM in the Makefile tree's cache")


def link_from_built_tree(build, built, target):
    for artifact in target.get("artifacts", []):
        path = artifact["path"]
        if os.path.isabs(path):
            continue
        here, there = os.path.join(build, path), os.path.join(built, path)
        # What the built tree lacks, make names as missing.
        if os.path.lexists(here) or not os.path.exists(there):
            continue
        os.makedirs(os.path.dirname(here), exist_ok=True)
        os.symlink(there, here)


def main():
    cmake, source_dir, built = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    options = sys.argv[4:]
    with tempfile.TemporaryDirectory(prefix="custom_commands_makefiles_") as build:
        query = os.path.join(build, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        run = subprocess.run([cmake, "-S", source_dir, "-B", build, "-G", "Unix Makefiles", *options],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            return 1
        make = make_program(build)
        targets = codemodel(build)
        made, failures = set(), []
        for target in in_dependency_order(targets):
            outputs = [path for path in command_outputs(target, source_dir) if path not in made]
            if not outputs:
                continue
            for dependency in target.get("dependencies", []):
                link_from_built_tree(build, built, targets[dependency["id"]])
            rules = os.path.join(target["paths"]["build"], "CMakeFiles", target["name"] + ".dir", "build.make")
            for output in outputs:
                if output in made:
                    continue
                made.add(output)
                rule = os.path.relpath(output, build) if output.startswith(build + os.sep) else output
                run = subprocess.run([make, "-f", rules, rule], cwd=build, capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append(f"{target['name']}: making {rule} failed:\n{run.stdout}{run.stderr}")
        for failure in failures:
            print(failure)
        if failures:
            return 1
        print(f"{len(made)} custom command outputs made under the Makefile generator")
        return 0


if __name__ == "__main__":
    sys.exit(main())
