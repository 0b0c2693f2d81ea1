"""Runs a script under test with a time-out that ends everything it started."""
import os
import signal
import subprocess

TIME_OUT_S = 30
STILL_RUNNING = f"still running after {TIME_OUT_S} s"


def run_script(command, **options):
    """command's finished run, or None when it is still running after TIME_OUT_S. It runs in a
    session of its own, whose whole process group is then killed and reaped: ending only the script
    would leave what it started (a writer blocked on its input, say) running for good."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          **options) as process:
        try:
            out, err = process.communicate(timeout=TIME_OUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None
    return subprocess.CompletedProcess(command, process.returncode, out, err)
