#!/usr/bin/env python3
"""tools/fuzz_seeds/write_fuzz_seeds on a copy of the sources it reads: a seed it edits from a
source differs from that source; a source that no longer holds the text to edit, or a hand document
the hand IK library refuses to store, stops it with one line naming the seed, which is not written.
Either way it leaves no temporary folder behind.

usage: write_fuzz_seeds_test.py WRITER SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

URDF = os.path.join("shared", "tavelin.urdf")
HAND_SEED = os.path.join("shared", "hand_seed_left.toml")
SOURCES = (HAND_SEED, URDF, os.path.join("shared", "axmap.json"),
           os.path.join("calibengine", "frontend", "calib_ik_config_default.toml"))
CORPUS = os.path.join("ikengine", "tests", "fuzz", "corpus")
URDF_SEED = os.path.join(CORPUS, "ikengine_urdf_fuzz", "malformed_number.urdf")
PROFILE_SEED = os.path.join(CORPUS, "ikengine_documents_fuzz", "profile")

# name, the source edited, its text and what replaces it (None: as it is), the seed the writer
# edits from the URDF, and the seed named when the writer must stop (None: it must not)
CASES = (
    ("the sources as they are", URDF, None, None, None),
    ("the URDF without the number the seed spoils", URDF, b'xyz="0.02475 -0.0125 0.0125"',
     b'xyz="0.02475 -0.0125 0.0126"', URDF_SEED),
    ("a hand seed the hand IK library refuses to store", HAND_SEED, b"dip_to_tip = 30.510", b"dip_to_tip = 1e300",
     PROFILE_SEED),
)


def case_problems(writer, source_root, root, source, text, replacement, stopped_at):
    for name in SOURCES:
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        shutil.copyfile(os.path.join(source_root, name), os.path.join(root, name))
    if text is not None:
        with open(os.path.join(root, source), "rb") as f:
            original = f.read()
        assert text in original, f"{source} no longer holds {text!r}"
        with open(os.path.join(root, source), "wb") as f:
            f.write(original.replace(text, replacement))
    with open(os.path.join(root, URDF), "rb") as f:
        urdf = f.read()
    # The writer's temporary folders go in a folder of the case's own, which must end empty.
    writer_tmp = root + "-tmp"
    os.makedirs(writer_tmp)
    run = subprocess.run([writer, root], capture_output=True, timeout=120, env=dict(os.environ, TMPDIR=writer_tmp))
    problems = []
    if os.listdir(writer_tmp):
        problems.append(f"it left {sorted(os.listdir(writer_tmp))} in its temporary folder")
    seed_path = os.path.join(root, URDF_SEED)
    if stopped_at is not None:
        said = run.stderr.decode(errors="replace")
        seed_name = os.path.join(*stopped_at.split(os.sep)[-2:])
        if run.returncode != 1 or said.count("\n") != 1 or seed_name not in said:
            problems.append(f"exit status {run.returncode}, said {said!r}, not one line naming {seed_name}")
        if os.path.exists(os.path.join(root, stopped_at)):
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
        for number, (name, *case) in enumerate(CASES):
            problems = case_problems(writer, source_root, os.path.join(tmp, str(number)), *case)
            print(f"FAIL: {name}: {'; '.join(problems)}" if problems else f"ok: {name}")
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
