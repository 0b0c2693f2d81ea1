#!/usr/bin/env python3
"""scripts/set-developer-code.sh run as README.md shows it (the code, then optionally a settings
file), under a German UTF-8 locale, on a table of codes and settings files: for each, the exit
status, what it says, and the settings file afterwards, byte for byte. Then, without a settings
file, it writes the settings file of `make run` in its own repository however it is started: from
another folder, under an exported CDPATH, or through a link.

usage: set_developer_code_script_test.py SCRIPTS_FOLDER
"""
import hashlib
import os
import stat
import subprocess
import sys
import tempfile

# The shared helper, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from script_run import STILL_RUNNING, run_script  # noqa: E402

SKIP = 77
LOCALE = "de_DE.UTF-8"
CODE = "135790"
SET = ("access_code_sha256=" + hashlib.sha256(CODE.encode()).hexdigest()).encode()
DIGITS_ONLY = "The access code is six decimal digits.\n"
LEFT_AS_IT_WAS = "; the file is left as it was\n"
UNCHANGED = object()
FOLDER = object()  # a folder where the settings file would be
FILE_AS_FOLDER = object()  # a plain file where the settings file's folder would be
FIFO = object()  # a named pipe where the settings file would be

# A settings file larger than the 2 KiB a process may write in the full-disk case.
LARGE = (b"[notes]\n" + b"".join(b"note%03d=%s\n" % (i, b"x" * 40) for i in range(80)) +
         b"[developer]\naccess_code_sha256=old\n")


class Case:
    def __init__(self, name, before, after, status, out="", err="", code=CODE, mode=None, where="new_tavelin.conf",
                 prefix=()):
        self.name, self.before, self.after, self.status = name, before, after, status
        self.out, self.err, self.code, self.mode, self.where, self.prefix = out, err, code, mode, where, prefix


SET_IN = "Developer access code set in {path}\n"
CASES = [
    Case("ASCII digits: the key's value replaced in place, every other byte and the mode kept",
         b"; mine\r\n[ui]\r\nlanguage=en\r\n[developer]\r\naccess_code_sha256=old ; set before\r\nshow_timing=true\r\n",
         b"; mine\r\n[ui]\r\nlanguage=en\r\n[developer]\r\n" + SET + b"; set before\r\nshow_timing=true\r\n",
         0, out=SET_IN, mode=0o600),
    Case("full-width digits, as a Chinese input method types them", b"[ui]\nlanguage=zh\n", UNCHANGED, 2,
         err=DIGITS_ONLY, code="１２３４５６"),
    Case("Arabic-Indic digits", b"[ui]\nlanguage=zh\n", UNCHANGED, 2, err=DIGITS_ONLY, code="١٢٣٤٥٦"),
    Case("superscript digits", b"[ui]\nlanguage=zh\n", UNCHANGED, 2, err=DIGITS_ONLY, code="²³⁴⁵⁶⁷"),
    Case("one full-width digit among ASCII ones", b"[ui]\nlanguage=zh\n", UNCHANGED, 2, err=DIGITS_ONLY,
         code="12345６"),
    Case("a line without '=', which QSettings passes over: kept",
         b"[developer]\nnotes without an equals sign\n",
         b"[developer]\nnotes without an equals sign\n" + SET + b"\n", 0, out=SET_IN),
    Case("the section twice, which QSettings reads as one: the key added to the last",
         b"[developer]\nshow_timing=1\n[ui]\nlanguage=en\n[developer]\nraw_saving=1\n",
         b"[developer]\nshow_timing=1\n[ui]\nlanguage=en\n[developer]\nraw_saving=1\n" + SET + b"\n", 0, out=SET_IN),
    Case("the key twice: both take the code, whichever QSettings reads",
         b"[developer]\naccess_code_sha256=first\naccess_code_sha256=second\n",
         b"[developer]\n" + SET + b"\n" + SET + b"\n", 0, out=SET_IN),
    Case("no file and no folder yet: both made, the file with the usual mode", None,
         b"[developer]\n" + SET + b"\n", 0, out=SET_IN, mode=0o644, where="Kestrane/new_tavelin.conf"),
    Case("a folder in place of the file", FOLDER, FOLDER, 1,
         err="{path}: cannot read it (Is a directory)" + LEFT_AS_IT_WAS),
    Case("a file in place of its folder", FILE_AS_FOLDER, None, 1, where="plain/new_tavelin.conf",
         err="{path}: cannot read it (Not a directory)" + LEFT_AS_IT_WAS),
    Case("a file that is not UTF-8", b"[ui]\nname=caf\xe9\n", UNCHANGED, 1,
         err="{path}: it is not UTF-8 text (byte offset 13)" + LEFT_AS_IT_WAS),
    Case("a quotation mark open to the end, where the key would go after it", b"[developer]\nmotto=\"open\n",
         UNCHANGED, 1, err="{path}: its last line runs to the end of the file (a quotation mark not closed or a "
                           "backslash at the end), so nothing can be added after it" + LEFT_AS_IT_WAS),
    Case("a quotation mark open to the end in the key's own value, which holds the lines after it",
         b"[developer]\naccess_code_sha256=\"oops\n[ui]\nlanguage=en\n", UNCHANGED, 1,
         err="{path}: its last line runs to the end of the file (a quotation mark not closed or a backslash at the "
             "end), so its access_code_sha256 cannot be replaced without the lines after it" + LEFT_AS_IT_WAS),
    Case("a quotation mark open in the key's value on the last line, ended by a line break: replaced, the line "
         "break kept", b"[ui]\nlanguage=en\n[developer]\naccess_code_sha256=\"oops\n",
         b"[ui]\nlanguage=en\n[developer]\n" + SET + b"\n", 0, out=SET_IN),
    Case("a quotation mark open in the key's value at the very end: replaced",
         b"[developer]\r\nshow_timing=true\r\naccess_code_sha256=\"oops",
         b"[developer]\r\nshow_timing=true\r\n" + SET, 0, out=SET_IN),
    Case("a quotation mark open in the key's value with only blank lines after it: replaced, the blank lines kept",
         b"[developer]\naccess_code_sha256=\"oops\n\n \n", b"[developer]\n" + SET + b"\n\n \n", 0, out=SET_IN),
    Case("a backslash ending the key's value on the last line: replaced, the line break kept",
         b"[developer]\naccess_code_sha256=x\\\n",
         b"[developer]\n" + SET + b"\n", 0, out=SET_IN),
    Case("the key as a top-level name, where a lookup of QSettings does not look: refused, naming the line",
         b"; mine\r\ndeveloper\\access_code_sha256=old\r\n[ui]\r\nlanguage=en\r\n", UNCHANGED, 1,
         err="{path}: line 2 holds developer/access_code_sha256 outside [developer], where QSettings may read it in "
             "place of the value set" + LEFT_AS_IT_WAS),
    Case("a section sorting between [developer] and the key, which a lookup parses in its place: refused, naming "
         "the line", b"[developer]\naccess_code_sha256=old\n[developer\\a]\nx=1\n", UNCHANGED, 1,
         err="{path}: line 3 starts a section that hides [developer] from QSettings' lookups" + LEFT_AS_IT_WAS),
    Case("a named pipe in place of the file: refused at once, not waited on", FIFO, FIFO, 1,
         err="{path}: it is not a regular file" + LEFT_AS_IT_WAS),
    Case("the disk full in the middle of the write", LARGE, UNCHANGED, 1,
         err="{path}: cannot write it (File too large)" + LEFT_AS_IT_WAS,
         prefix=("bash", "-c", 'ulimit -f 2 && exec "$@"', "bash")),
]


def run_case(case, script, folder, env):
    path = os.path.join(folder, case.where)
    if case.before is FILE_AS_FOLDER:
        open(os.path.dirname(path), "w").close()
    elif case.before is FOLDER:
        os.mkdir(path)
    elif case.before is FIFO:
        os.mkfifo(path)
    elif case.before is not None:
        with open(path, "wb") as f:
            f.write(case.before)
        if case.mode is not None:
            os.chmod(path, case.mode)
    names_before = sorted(os.listdir(folder))
    run = run_script([*case.prefix, script, case.code, path], env=env)
    if run is None:
        return [STILL_RUNNING]
    problems = []
    if run.returncode != case.status:
        problems.append(f"exit status {run.returncode}, not {case.status}")
    for stream, expected in (("stdout", case.out), ("stderr", case.err)):
        said = getattr(run, stream).decode(errors="replace")
        if said != expected.format(path=path):
            problems.append(f"{stream} {said!r}, not {expected.format(path=path)!r}")
    after = case.before if case.after is UNCHANGED else case.after
    if after is FOLDER:
        if not os.path.isdir(path) or os.listdir(path):
            problems.append("the folder in place of the file changed")
    elif after is FIFO:
        if not stat.S_ISFIFO(os.lstat(path).st_mode):
            problems.append("the named pipe in place of the file changed")
    elif after is not None:
        with open(path, "rb") as f:
            content = f.read()
        if content != after:
            problems.append(f"file afterwards {content!r}, not {after!r}")
        if case.mode is not None and os.stat(path).st_mode & 0o777 != case.mode:
            problems.append(f"mode {os.stat(path).st_mode & 0o777:o}, not {case.mode:o}")
    names_after = sorted(os.listdir(folder))
    expected_names = sorted(set(names_before) | {case.where.split("/")[0]}) if case.status == 0 else names_before
    if names_after != expected_names:
        problems.append(f"folder holds {names_after}, not {expected_names}")
    return problems


STARTS = ("from another folder", "under an exported CDPATH", "through a link")


def paths_outside(top, repository):
    """Every folder and file under top but the repository's."""
    return sorted(os.path.join(root, name) for root, folders, files in os.walk(top) for name in folders + files
                  if not os.path.join(root, name).startswith(repository))


def default_path_problems(scripts, top, env, how):
    """With the code alone, started as `how` says: the settings file of `make run` in the script's
    repository (a folder that links the scripts, as a checkout holds them), nothing anywhere else."""
    repository = os.path.join(top, "checkout", "src")
    os.makedirs(repository)
    os.symlink(scripts, os.path.join(repository, "scripts"))
    script = os.path.join(repository, "scripts", "set-developer-code.sh")
    elsewhere = os.path.join(top, "elsewhere")
    os.makedirs(elsewhere)
    command, cwd = [script, CODE], elsewhere
    if how == "under an exported CDPATH":
        # A folder of the same relative name in CDPATH, which a plain `cd` would take.
        decoy = os.path.join(top, "decoy")
        os.makedirs(os.path.join(decoy, "src", "scripts"))
        command[0] = os.path.join("src", "scripts", "set-developer-code.sh")
        cwd, env = os.path.dirname(repository), dict(env, CDPATH=decoy)
    elif how == "through a link":
        command[0] = os.path.join(top, "bin", "set-developer-code")
        os.makedirs(os.path.dirname(command[0]))
        os.symlink(script, command[0])
    outside = paths_outside(top, repository)
    run = run_script(command, cwd=cwd, env=env)
    if run is None:
        return [STILL_RUNNING]
    conf = os.path.join(repository, "build", "run-app", "config", "Kestrane", "new_tavelin.conf")
    problems = []
    if run.returncode != 0 or run.stdout.decode() != SET_IN.format(path=conf) or run.stderr:
        problems.append(f"exit status {run.returncode}, said {run.stdout!r} {run.stderr!r}")
    if not os.path.exists(conf):
        problems.append("no settings file in the repository's build/run-app/config")
    else:
        with open(conf, "rb") as f:
            content = f.read()
        if content != b"[developer]\n" + SET + b"\n":
            problems.append(f"settings file {content!r}")
    written_outside = sorted(set(paths_outside(top, repository)) - set(outside))
    if written_outside:
        problems.append(f"wrote outside the repository: {written_outside}")
    return problems


def main():
    scripts = os.path.abspath(sys.argv[1])
    script = os.path.join(scripts, "set-developer-code.sh")
    locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if not any(name.lower().replace("-", "") == "de_de.utf8" for name in locales):
        print(f"the {LOCALE} locale is missing (scripts/install-deps.sh makes it)")
        return SKIP
    env = dict(os.environ, LC_ALL=LOCALE)
    os.umask(0o022)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for number, case in enumerate(CASES):
            folder = os.path.join(tmp, str(number))
            os.makedirs(folder)
            failures += [f"{case.name}: {problem}" for problem in run_case(case, script, folder, env)]
        for number, how in enumerate(STARTS):
            top = os.path.join(tmp, f"start{number}")
            failures += [f"run {how}: {problem}" for problem in default_path_problems(scripts, top, env, how)]
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(CASES) + len(STARTS)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
