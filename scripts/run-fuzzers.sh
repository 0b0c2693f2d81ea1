#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a while, from its seed corpus, and reports
# runs and coverage per target. Usage: run-fuzzers.sh <fuzz build dir> <seconds> <parallel> [libFuzzer options...]
# New inputs go to <build>/fuzz-corpus/<target>, crashes and logs to <build>/fuzz-logs; the
# checked-in seeds are only read. Exits non-zero when any target crashed, did not run, or
# logged a sanitizer report.
set -uo pipefail
# A CDPATH from the caller's shell would send a relative cd elsewhere, and cd would print it.
unset CDPATH
build="$(cd "$1" && pwd)"
seconds="$2"
parallel="$3"
shift 3
logs="$build/fuzz-logs"
# Undefined behaviour stops a target (the build makes every report fatal); its trace too shows
# file and line, as under `make test SANITIZE=address`.
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$logs" "$build/fuzz-corpus"

run_one() {
  local target="$1" seconds="$2" build="$3" logs="$4"
  shift 4
  local name corpus seeds
  name="$(basename "$target")"
  corpus="$build/fuzz-corpus/$name"
  seeds="$build/fuzz-seeds/$name"
  mkdir -p "$corpus"
  (cd "$logs" && "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$logs/$name-" \
    "$@" "$corpus" "$seeds" >"$logs/$name.log" 2>&1)
  echo $? >"$logs/$name.status"
}
export -f run_one

targets=()
for f in "$build"/fuzz/*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
done
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }
rm -f "$logs"/*.status
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$logs" "$@"

failed=0
printf '%-32s %12s %8s %8s %s\n' target runs cov ft result
for f in "${targets[@]}"; do
  name="$(basename "$f")"
  log="$logs/$name.log"
  status="$(cat "$logs/$name.status" 2>/dev/null || echo 1)"
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)"
  last="$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1)"
  cov="$(echo "$last" | awk '{print $2}')"
  ft="$(echo "$last" | awk '{print $4}')"
  # A sanitizer's report, a warning too, is a finding even when the target ran on to the end.
  report="$(grep -m1 -E '^==[0-9]+==' "$log" 2>/dev/null)"
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (exit $status, see $log)"
    failed=1
  elif [ -n "$report" ]; then
    result="FAILED (sanitizer: ${report#==*==}, see $log)"
    failed=1
  fi
  printf '%-32s %12s %8s %8s %s\n' "$name" "${runs:--}" "${cov:--}" "${ft:--}" "$result"
done
exit "$failed"
