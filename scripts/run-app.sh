#!/usr/bin/env bash
# Starts the desktop application from a build folder. Without a USB serial glove, a simulated
# right-hand glove streaming a moving hand runs on a pseudo-terminal and becomes the first port. Settings and user data
# live under the build folder, so a developer's own settings stay untouched. The simulated glove
# stays while any application of this run is alive, also a copy the application started of
# itself (a restart after a language change), and stops when the last one ends.
set -euo pipefail
# A CDPATH from the caller's shell would send a relative cd elsewhere, and cd would print it.
unset CDPATH
build_dir=${1:-build}
app="$build_dir/bin/new_tavelin"
sim="$build_dir/tools/glove_sim/glove-sim"
if [ ! -x "$app" ]; then
  echo "The desktop application is not built yet; the libraries and tests are (see README.md)."
  exit 0
fi

run_root="$(cd "$build_dir" && pwd)/run-app"
export XDG_CONFIG_HOME="$run_root/config"
export TAVELIN_DATA_ROOT="${TAVELIN_DATA_ROOT:-$run_root/data}"
mkdir -p "$XDG_CONFIG_HOME" "$TAVELIN_DATA_ROOT"

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

if ! compgen -G "/dev/ttyUSB*" >/dev/null && ! compgen -G "/dev/ttyACM*" >/dev/null && [ -x "$sim" ]; then
  sim_out="$run_root/glove-sim.out"
  # A moving hand, whose calibration files land under the build folder. The glove keeps a
  # symbolic link to its terminal, re-created when it starts again: a re-plug the port watch finds.
  device="$run_root/glove-right"
  sim_args=(--hand right --moving-hand "$run_root/moving-hand" --stable-path "$device" ${TAV_SIM_ARGS:-})
  rm -f "$device"
  "$sim" "${sim_args[@]}" >"$sim_out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 50); do
    [ -e "$device" ] && break
    sleep 0.1
  done
  [ -e "$device" ] || device=""
  if [ -n "$device" ]; then
    echo "No USB glove found: simulated right-hand glove on $device"
    echo "Re-plug it: kill $sim_pid; $sim ${sim_args[*]} &"
    export TAV_EXTRA_SERIAL_PORTS="$device"
    # QSettings' own file under this folder; written before the program reads it.
    conf="$XDG_CONFIG_HOME/Kestrane/new_tavelin.conf"
    write_settings="$(dirname "$(readlink -f "$0")")/write-settings.py"
    echo "left_port=$device" | python3 "$write_settings" "$conf" connection
    # The firmware values come with the simulated glove, as a real glove's come with its firmware.
    "$sim" --print-firmware-settings | python3 "$write_settings" "$conf" firmware
  fi
fi

# Every application of this run holds a shared lock on one open file, which a copy the
# application starts of itself inherits; the run ends when the last holder is gone.
app_lock="$run_root/app.lock"
status=0
( flock -s 9 && exec "$app" "${@:2}" ) 9>"$app_lock" || status=$?
flock -x "$app_lock" true
exit "$status"
