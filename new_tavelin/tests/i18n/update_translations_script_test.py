#!/usr/bin/env python3
"""scripts/update-translations.sh in a checkout whose scripts folder is a link into another
checkout: however it is started, it reads the linking checkout's sources and writes its English
file (or the file given), and changes nothing of the other checkout.

usage: update_translations_script_test.py SCRIPTS_FOLDER
"""
import os
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ET

# The shared helper, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from script_run import STILL_RUNNING, run_script  # noqa: E402

SKIP = 77
ENGLISH = os.path.join("new_tavelin", "resources", "i18n", "tavelin_en.ts")
OTHERS_ENGLISH = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tavelin</name>
    <message><source>别处的</source><translation>Elsewhere</translation></message>
</context>
</TS>
"""
STARTS = ("from another folder", "under an exported CDPATH", "through a link", "with a file given")


def checkout(folder, text):
    """A checkout's application folder: one source holding text, an empty translations folder."""
    os.makedirs(os.path.join(folder, os.path.dirname(ENGLISH)))
    with open(os.path.join(folder, "new_tavelin", "main.cpp"), "w", encoding="utf-8") as f:
        f.write(f'const char* text = QT_TRANSLATE_NOOP("Tavelin", "{text}");\n')


def files_under(top):
    """Every path under top with its bytes; a link as where it points, a folder as None."""
    found = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[path] = os.readlink(path)
            elif os.path.isdir(path):
                found[path] = None
            else:
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


def start_problems(scripts, top, how):
    # The other checkout holds the script and an English file of its own; this one links its
    # scripts folder.
    other, mine = os.path.join(top, "other"), os.path.join(top, "mine")
    checkout(other, "别处的")
    shutil.copytree(scripts, os.path.join(other, "scripts"))
    with open(os.path.join(other, ENGLISH), "w", encoding="utf-8") as f:
        f.write(OTHERS_ENGLISH)
    checkout(mine, "我的")
    os.symlink(os.path.join(other, "scripts"), os.path.join(mine, "scripts"))
    elsewhere = os.path.join(top, "elsewhere")
    os.makedirs(elsewhere)
    command, cwd, env = [os.path.join(mine, "scripts", "update-translations.sh")], elsewhere, os.environ
    written = os.path.join(mine, ENGLISH)
    if how == "under an exported CDPATH":
        # A folder of the same relative name in CDPATH, which a plain `cd` would take.
        decoy = os.path.join(top, "decoy")
        os.makedirs(os.path.join(decoy, "scripts"))
        command, cwd, env = [os.path.join("scripts", "update-translations.sh")], mine, dict(env, CDPATH=decoy)
    elif how == "through a link":
        command = [os.path.join(top, "bin", "update-translations")]
        os.makedirs(os.path.dirname(command[0]))
        os.symlink(os.path.join(mine, "scripts", "update-translations.sh"), command[0])
    elif how == "with a file given":
        written = os.path.join(elsewhere, "fresh.ts")
        command.append(written)
    before = files_under(top)
    run = run_script(command, cwd=cwd, env=env)
    if run is None:
        return [STILL_RUNNING]
    problems = []
    if run.returncode != 0 or run.stdout or run.stderr:
        problems.append(f"exit status {run.returncode}, said {run.stdout!r} {run.stderr!r}")
    after = files_under(top)
    changed = sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))
    if changed != [written]:
        problems.append(f"changed {changed}, not [{written!r}]")
    if os.path.isfile(written):
        texts = sorted(message.findtext("source") for message in ET.parse(written).iter("message"))
        if texts != ["我的"]:
            problems.append(f"{written} holds {texts}, not this checkout's ['我的']")
    return problems


def main():
    scripts = os.path.abspath(sys.argv[1])
    if not os.access("/usr/lib/qt6/bin/lupdate", os.X_OK) and not shutil.which("lupdate"):
        print("lupdate is missing (scripts/install-deps.sh installs it)")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for number, how in enumerate(STARTS):
            top = os.path.join(tmp, str(number))
            failures += [f"run {how}: {problem}" for problem in start_problems(scripts, top, how)]
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(STARTS)} starts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
