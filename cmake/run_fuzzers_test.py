"""The fuzz runner's verdicts: a target that logged a sanitizer report fails even when it ran to
its end, as one that crashed does; a clean target passes.

Usage: run_fuzzers_test.py <scripts/run-fuzzers.sh>
"""
import os
import re
import subprocess
import sys
import tempfile

STATS = "#2\tINITED cov: 10 ft: 12 corp: 1/1b exec/s: 0 rss: 30Mb\nstat::number_of_executed_units: 5\n"

# name: (what the target prints, its exit status, the runner's verdict)
TARGETS = {
    "clean_fuzz": (STATS, 0, r"ok$"),
    "printf_warning_fuzz": (
        "==4242==AddressSanitizer: WARNING: unexpected format specifier in printf interceptor: %y "
        "(reported once per process)\n" + STATS,
        0,
        r"FAILED \(sanitizer: AddressSanitizer: WARNING: unexpected format specifier in printf interceptor: %y "
        r"\(reported once per process\), see .*printf_warning_fuzz\.log\)$",
    ),
    "crash_fuzz": ("==4244==ERROR: AddressSanitizer: SEGV on unknown address\n", 1, r"FAILED \(exit 1, see "),
}


def main():
    runner = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="run_fuzzers_") as build:
        os.makedirs(os.path.join(build, "fuzz"))
        for name, (output, status, _) in TARGETS.items():
            target = os.path.join(build, "fuzz", name)
            with open(target, "w") as f:
                f.write("#!/bin/sh\ncat <<'EOF'\n%sEOF\nexit %d\n" % (output, status))
            os.chmod(target, 0o755)
        run = subprocess.run(["bash", runner, build, "1", "2"], capture_output=True, text=True, timeout=120)
        if run.returncode != 1:
            failures.append("exit status %d, not 1" % run.returncode)
        for name, (_, _, verdict) in TARGETS.items():
            rows = [line for line in run.stdout.splitlines() if line.startswith(name + " ")]
            if len(rows) != 1 or not re.search(verdict, rows[0]):
                failures.append("%s: %r does not match %r" % (name, rows, verdict))
    if failures:
        print("\n".join(failures))
        print("runner said:\n" + run.stdout + run.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
