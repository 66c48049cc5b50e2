# shellcheck shell=bash
# What the watermark, stream and robust benchmarks share; each script sources it first:
#   source "$(dirname "$0")/common.sh" "$@"
# It checks for mpg123, lame and GNU time, builds the CLI and the bench tools, and sets
#   bench   the script's name, for its messages
#   build   the build folder (first argument, default build); runs: RUNS (default 3); cli: sonavell-cli
#   work    a temporary folder, removed at exit
# and the helpers below.
set -euo pipefail

bench="$(basename "$0" .sh)"
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${RUNS:-3}"
# shellcheck disable=SC2034  # used by the scripts that source this file
cli="$build/sonavell-cli"
for t in mpg123 lame; do
  command -v "$t" >/dev/null || { echo "$bench: $t is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "$bench: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
cmake --build "$build" --target sonavell-cli sonavell_bench_tools >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best() { sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# measure PREFIX command... : wall seconds to PREFIX.s, CPU seconds (user + system) to PREFIX.cpu, peak
# resident size in KiB to PREFIX.kb
measure() {
  local prefix="$1"; shift
  local t0 t1 kb user sys
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$prefix.gnutime" "$@" >/dev/null 2>"$prefix.err" || { cat "$prefix.err" >&2; exit 1; }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' >"$prefix.s"
  read -r kb user sys <"$prefix.gnutime"
  echo "$kb" >"$prefix.kb"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", u + s }' >"$prefix.cpu"
}
# runs_of NAME command... : best wall and CPU time of $runs runs to NAME.time and NAME.cputime, the largest
# peak to NAME.peak (all in $work)
runs_of() {
  local name="$1"; shift
  for i in $(seq "$runs"); do measure "$work/$name.$i" "$@"; done
  cat "$work/$name".*.s | best >"$work/$name.time"
  cat "$work/$name".*.cpu | best >"$work/$name.cputime"
  cat "$work/$name".*.kb | sort -g | tail -1 >"$work/$name.peak"
}
