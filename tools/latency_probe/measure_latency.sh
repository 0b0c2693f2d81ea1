#!/usr/bin/env bash
# Latency from the serial read to a hand datagram's arrival in another process, side by side
# for one or more builds: each run starts a simulated glove streaming a moving right hand,
# latency-receiver on four UDP ports and latency-app (the application sending four routes and
# recording BVH) of the build; runs alternate between the builds so that the machine's load
# falls on all of them alike. One line per run, then each build's range over its runs.
#
#   tools/latency_probe/measure_latency.sh [options] LABEL=BUILD_DIR [LABEL=BUILD_DIR ...]
#     -r RUNS      runs per build (default 5)
#     -s SECONDS   seconds measured per run (default 60)
#     -w SECONDS   warm-up not counted, from the first datagram on (default 5)
#     -g PATH      one glove-sim for every build (default: each build's own)
#     -p PORT      first UDP port (default 15101)
#     -o DIR       keep each run's datagram rows (route, frame, latencies) in DIR
#     -n           no main window: the controller alone
# Figures are milliseconds: p50 p90 p99 p99.9 max, measured when recv returns ("process") and
# at the socket (the kernel's receive stamp, free of the receiver's own wake-up).
set -euo pipefail
# A CDPATH from the caller's shell would send a relative cd elsewhere, and cd would print it.
unset CDPATH

runs=5
seconds=60
warmup=5
glove_sim=""
first_port=15101
keep_dir=""
app_args=()
while getopts "r:s:w:g:p:o:n" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    s) seconds=$OPTARG ;;
    w) warmup=$OPTARG ;;
    g) glove_sim=$OPTARG ;;
    p) first_port=$OPTARG ;;
    o) keep_dir=$OPTARG ;;
    n) app_args+=(--no-window) ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  sed -n '2,20p' "$0"
  exit 2
fi

labels=()
builds=()
for spec in "$@"; do
  label=${spec%%=*}
  build=$(cd "${spec#*=}" && pwd)
  programs=(bin/latency-app)
  [ -n "$glove_sim" ] || programs+=(tools/glove_sim/glove-sim)
  for program in "${programs[@]}"; do
    if [ ! -x "$build/$program" ]; then
      echo "missing $build/$program" >&2
      exit 1
    fi
  done
  labels+=("$label")
  builds+=("$build")
done
# The first build's receiver serves every build.
receiver="${builds[0]}/bin/latency-receiver"
if [ ! -x "$receiver" ]; then
  echo "missing $receiver" >&2
  exit 1
fi
[ -z "$keep_dir" ] || mkdir -p "$keep_dir"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# One run of one build; prints its line and appends it to $work/results.
run_once() {
  local label=$1 build=$2 run=$3
  local dir="$work/$label-$run"
  mkdir -p "$dir/config" "$dir/data" "$dir/recordings"
  local sim=${glove_sim:-$build/tools/glove_sim/glove-sim}
  "$sim" --hand right --moving-hand "$dir/moving-hand" >"$dir/sim.out" 2>&1 &
  local sim_pid=$!
  pids=("$sim_pid")
  local device=""
  for _ in $(seq 1 100); do
    device=$(grep -m1 -o '/dev/pts/[0-9]*' "$dir/sim.out" 2>/dev/null || true)
    [ -n "$device" ] && break
    sleep 0.1
  done
  if [ -z "$device" ]; then
    echo "$label run $run: the simulated glove did not start" >&2
    cat "$dir/sim.out" >&2
    return 1
  fi
  local samples=()
  [ -z "$keep_dir" ] || samples=(--samples "$keep_dir/$label-$run.csv")
  "$receiver" --port "$first_port" --warmup-s "$warmup" --seconds "$seconds" "${samples[@]}" >"$dir/receiver.out" 2>&1 &
  local receiver_pid=$!
  pids+=("$receiver_pid")
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  local app_seconds=$((warmup + seconds + 15))
  local app=("$build/bin/latency-app" --port "$device" --storage "$dir/recordings"
    --first-udp-port "$first_port" --seconds "$app_seconds" "${app_args[@]}")
  if [ -z "${DISPLAY:-}" ]; then
    app=(xvfb-run -a -s "-screen 0 1280x800x24" "${app[@]}")
  fi
  XDG_CONFIG_HOME="$dir/config" TAVELIN_DATA_ROOT="$dir/data" QT_QPA_PLATFORM=xcb "${app[@]}" >"$dir/app.out" 2>&1 &
  local app_pid=$!
  pids+=("$app_pid")
  local received=0
  wait "$receiver_pid" || received=$?
  wait "$app_pid" || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  pids=()
  local bvh_files
  bvh_files=$(find "$dir/recordings" -name '*.bvh' | wc -l)
  local summary
  summary=$(grep '^datagrams' "$dir/receiver.out" || true)
  if [ "$received" -ne 0 ] || [ -z "$summary" ]; then
    echo "$label run $run: no measurement" >&2
    tail -n 20 "$dir/receiver.out" "$dir/app.out" >&2
    return 1
  fi
  local line
  line=$(printf '%-10s run %d load %s bvh %d %s' "$label" "$run" "$load" "$bvh_files" "$summary")
  echo "$line"
  echo "$line" >>"$work/results"
  rm -rf "$dir"
}

for run in $(seq 1 "$runs"); do
  for i in "${!labels[@]}"; do
    # Alternate which build goes first, so neither always follows the other.
    if [ $((run % 2)) -eq 0 ]; then
      i=$((${#labels[@]} - 1 - i))
    fi
    run_once "${labels[$i]}" "${builds[$i]}" "$run" || true
  done
done

echo "range over runs (ms): p50, p90, p99, p99.9, max in the process; p99 at the socket"
for label in "${labels[@]}"; do
  awk -v label="$label" '
    $1 == label {
      for (k = 0; k < 5; ++k) {
        v = $(13 + k)
        if (n == 0 || v < lo[k]) lo[k] = v
        if (n == 0 || v > hi[k]) hi[k] = v
      }
      s = $(21)
      if (n == 0 || s < slo) slo = s
      if (n == 0 || s > shi) shi = s
      ++n
    }
    END {
      if (n == 0) { printf "%-10s no runs\n", label; exit }
      printf "%-10s %d runs  p50 %.3f-%.3f  p90 %.3f-%.3f  p99 %.3f-%.3f  p99.9 %.3f-%.3f  max %.3f-%.3f  socket p99 %.3f-%.3f\n",
        label, n, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3], lo[4], hi[4], slo, shi
    }' "$work/results" 2>/dev/null || true
done
