#!/usr/bin/env python3
"""scripts/run-app.sh with a stand-in for the application that restarts itself the way the
application does after a language change, and the real simulated glove: the glove stays while
the restarted copy runs and stops when that last copy ends.

usage: run_app_script_test.py RUN_APP_SH STAND_IN GLOVE_SIM
"""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def wait_for(condition, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def read_pid(path):
    with open(path) as f:
        return int(f.read())


def main():
    script, stand_in, glove_sim = sys.argv[1:4]
    if glob.glob("/dev/ttyUSB*") or glob.glob("/dev/ttyACM*"):
        print("a USB serial device is present: the script starts no simulated glove")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        build = os.path.join(tmp, "build")
        state = os.path.join(tmp, "state")
        os.makedirs(os.path.join(build, "bin"))
        os.makedirs(os.path.join(build, "tools", "glove_sim"))
        os.makedirs(state)
        os.symlink(stand_in, os.path.join(build, "bin", "new_tavelin"))
        os.symlink(glove_sim, os.path.join(build, "tools", "glove_sim", "glove-sim"))
        output_path = os.path.join(tmp, "run.out")
        env = dict(os.environ)
        env.pop("TAV_SIM_ARGS", None)
        env.pop("TAVELIN_DATA_ROOT", None)
        copy_pid_file = os.path.join(state, "copy.pid")
        with open(output_path, "w") as output:
            run = subprocess.Popen(["bash", script, build, state], stdout=output, stderr=subprocess.STDOUT,
                                   env=env, start_new_session=True)
        sim_pid = None
        copy_pid = None
        try:
            def output_text():
                with open(output_path) as f:
                    return f.read()

            assert wait_for(lambda: os.path.exists(copy_pid_file), 30), \
                "the stand-in did not restart:\n" + output_text()
            first_pid = read_pid(os.path.join(state, "first.pid"))
            copy_pid = read_pid(copy_pid_file)
            found = re.search(r"Re-plug it: kill (\d+);", output_text())
            assert found, "no simulated glove started:\n" + output_text()
            sim_pid = int(found.group(1))

            assert wait_for(lambda: not alive(first_pid), 10), "the first application did not end"
            # Time for an exit clean-up to run, had the script begun one.
            time.sleep(1.0)
            assert alive(copy_pid), "the restarted copy ended by itself"
            assert alive(sim_pid), "the simulated glove stopped while the restarted copy runs"
            assert run.poll() is None, "the script ended while the restarted copy runs"
            device = os.path.join(build, "run-app", "glove-right")
            assert os.path.exists(device), "the glove's terminal is gone"

            open(os.path.join(state, "close"), "w").close()
            assert wait_for(lambda: run.poll() is not None, 20), "the script did not end after the last copy"
            assert run.returncode == 0, f"script exit code {run.returncode}:\n" + output_text()
            assert not alive(sim_pid), "the simulated glove outlived the last application"
            print("restart kept the simulated glove; the last copy's end stopped it")
            return 0
        finally:
            open(os.path.join(state, "close"), "w").close()
            for pid in (copy_pid, sim_pid):
                if pid is not None and not wait_for(lambda: not alive(pid), 5):
                    os.kill(pid, signal.SIGTERM)
            if run.poll() is None:
                run.wait(timeout=20)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
