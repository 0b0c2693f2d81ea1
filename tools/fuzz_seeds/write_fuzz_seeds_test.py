#!/usr/bin/env python3
"""tools/fuzz_seeds/write_fuzz_seeds on a copy of the sources it reads: a seed it edits from a
source differs from that source; a source that no longer holds the text to edit stops it with one
line naming the seed, which is not written. Either way it leaves no temporary folder behind.

usage: write_fuzz_seeds_test.py WRITER SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

URDF = os.path.join("shared", "tavelin.urdf")
SOURCES = (os.path.join("shared", "hand_seed_left.toml"), URDF, os.path.join("shared", "axmap.json"),
           os.path.join("calibengine", "frontend", "calib_ik_config_default.toml"))
SEED = os.path.join("ikengine", "tests", "fuzz", "corpus", "ikengine_urdf_fuzz", "malformed_number.urdf")
EDITED_TEXT = b'xyz="0.02475 -0.0125 0.0125"'

# name, the URDF's text in place of the edited one (None: as it is), whether the writer must stop
CASES = (
    ("the sources as they are", None, False),
    ("the URDF without the number the seed spoils", b'xyz="0.02475 -0.0125 0.0126"', True),
)


def case_problems(writer, source_root, root, replacement, stops):
    for name in SOURCES:
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        shutil.copyfile(os.path.join(source_root, name), os.path.join(root, name))
    urdf_path = os.path.join(root, URDF)
    with open(urdf_path, "rb") as f:
        urdf = f.read()
    if replacement is not None:
        urdf = urdf.replace(EDITED_TEXT, replacement)
        with open(urdf_path, "wb") as f:
            f.write(urdf)
    # The writer's temporary folders go in a folder of the case's own, which must end empty.
    writer_tmp = root + "-tmp"
    os.makedirs(writer_tmp)
    run = subprocess.run([writer, root], capture_output=True, timeout=120, env=dict(os.environ, TMPDIR=writer_tmp))
    problems = []
    if os.listdir(writer_tmp):
        problems.append(f"it left {sorted(os.listdir(writer_tmp))} in its temporary folder")
    seed_path = os.path.join(root, SEED)
    if stops:
        said = run.stderr.decode(errors="replace")
        if run.returncode != 1 or said.count("\n") != 1 or "malformed_number.urdf" not in said:
            problems.append(f"exit status {run.returncode}, said {said!r}, not one line naming the seed")
        if os.path.exists(seed_path):
            problems.append("the seed was written")
    elif run.returncode != 0 or run.stderr:
        problems.append(f"exit status {run.returncode}, said {run.stderr!r}")
    elif not os.path.exists(seed_path):
        problems.append("no seed written")
    else:
        with open(seed_path, "rb") as f:
            if f.read() == urdf:
                problems.append("the seed is a copy of its source")
    return problems


def main():
    writer, source_root = sys.argv[1], sys.argv[2]
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for number, (name, replacement, stops) in enumerate(CASES):
            problems = case_problems(writer, source_root, os.path.join(tmp, str(number)), replacement, stops)
            print(f"FAIL: {name}: {'; '.join(problems)}" if problems else f"ok: {name}")
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
