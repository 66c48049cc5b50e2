#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs each for SECONDS.
#   bash scripts/fuzz.sh [SECONDS|replay] [TARGET...]
# targets: mpeg wave detector wmlength text manifest blindkey catalogue ffmpeg (default: all). SECONDS defaults to
# 600; 0 only builds; replay runs each committed input (fuzz/corpus, fuzz/regressions) once, under the same
# time and memory limits, and fuzzes nothing. FUZZ_JOBS=2 runs two targets at a time; FUZZ_BUILD_JOBS
# (default: every CPU) sets the build's jobs. New inputs go to build-fuzz/fuzz-work/TARGET/corpus, findings
# to .../artifacts; fuzz/corpus and fuzz/regressions seed the run. Exits non-zero when any target found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(mpeg wave detector wmlength text manifest blindkey catalogue ffmpeg); fi
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSONAVELL_FUZZ=ON -DSONAVELL_BUILD_GUI=OFF -DSONAVELL_BUILD_TESTS=OFF -DSONAVELL_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${targets[@]}")
if [ "$seconds" = 0 ]; then exit 0; fi

run_one() {
  local t=$1 work="$build/fuzz-work/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  local seeds=(fuzz/corpus/"$t")
  if [ -d fuzz/regressions/"$t" ]; then seeds+=(fuzz/regressions/"$t"); fi
  local extra=()
  # The text rule only cuts past 10000 characters: let inputs grow that far at once.
  if [ "$t" = text ]; then extra=(-max_len=24000 -len_control=0); fi
  local run=(-max_total_time="$seconds" "$work/corpus")
  if [ "$seconds" = replay ]; then run=(-runs=0); fi
  local status=0
  "$build/fuzz/fuzz_$t" "${run[@]}" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" "${extra[@]}" "${seeds[@]}" > "$work/log" 2>&1 || status=$?
  local execs
  execs=$(grep -o 'number_of_executed_units: [0-9]*' "$work/log" | tail -1 | awk '{print $2}')
  if [ $status -eq 0 ] && [ "$seconds" = replay ]; then
    echo "$t: clean over its committed inputs (${execs:-?} runs)"
  elif [ $status -eq 0 ]; then
    echo "$t: clean, ${execs:-?} executions in $seconds s"
  else
    echo "$t: FINDING after ${execs:-?} executions (see $work/log and $work/artifacts/)"
    tail -n 40 "$work/log" | sed "s/^/$t: /"
  fi
  return $status
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
