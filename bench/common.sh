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

# byte_echo_speed_runs GEN: the byte-echo speed runs of the watermark and stream benchmarks. GEN (the codec bench
# tool) makes 180 s of audio, `lame -q 5` encodes it into the cover, and a watermark of the whole capacity
# (cover size / 400, raw bytes) is embedded and extracted, each beside its reference tool: runs lame, embed,
# mpg123 and extract in $work. Sets cover_size, and same (whether the watermark came back intact).
byte_echo_speed_runs() {
  "$1" gen "$work/in.wav" 180
  lame --quiet -q 5 "$work/in.wav" "$work/cover.mp3"
  # shellcheck disable=SC2034  # cover_size and same are read by the scripts
  cover_size=$(stat -c %s "$work/cover.mp3")
  head -c $((cover_size / 400)) /dev/urandom >"$work/wm.gif"
  runs_of lame lame --quiet -q 5 "$work/in.wav" "$work/lame.mp3"
  runs_of embed "$cli" embed --cover "$work/cover.mp3" --watermark "$work/wm.gif" --alpha 0.5 --delay 500 \
    --output "$work/marked.mp3"
  runs_of mpg123 mpg123 -q -s "$work/cover.mp3"
  runs_of extract "$cli" extract --marked "$work/marked.mp3" --original "$work/cover.mp3" --watermark "$work/wm.gif" \
    --output "$work/got.gif"
  # shellcheck disable=SC2034
  same=$(cmp -s "$work/wm.gif" "$work/got.gif" && echo "recovered intact" || echo "RECOVERED BYTES DIFFER")
}
