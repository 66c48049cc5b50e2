#!/usr/bin/env bash
# Codec speed against the reference tools, on the same 3-minute 44.1 kHz stereo audio:
#   decode: Sonavell's BacaMP32 into memory vs `mpg123 -s` to /dev/null (target: within 1.3x)
#   encode: Sonavell's WAVE read + LAME encode to a file vs `lame -q 5` (target: within 1.05x)
#   found copies: the same audio as AAC 96k in .m4a, Opus 48k, Vorbis q2, MP4 (AAC), MKV (Opus), WebM
#           (Vorbis), read in pieces through the gateway vs `ffmpeg -i X -f null -` (target for .m4a: within
#           1.2x); and the MP3 through FFmpeg's decoder (the gateway's choice outside byte-echo mode) vs
#           libmpg123's fastest synthesis
#   LONG=1: extract --robust and --blind on a 60-minute video (MP4, AAC): peak memory in 10^6 bytes
#           (GNU time's KiB x 1.024; target <= 128 MB);
#           and blind mode on an unmarked hour (music, as WAVE and as that MP4), searched to its end at
#           every speed: the blind search's peak
# Every run is a separate process timed the same way. The ratio uses CPU time (user + sys), which a busy
# shared machine disturbs far less than wall time; both are shown, each the best of RUNS runs.
# Usage: bench/codec_bench.sh [BUILD_DIR]   (default: build; RUNS=3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${RUNS:-3}"
tool="$build/bench/sonavell-codec-bench"
for t in mpg123 lame; do
  command -v "$t" >/dev/null || { echo "codec_bench: $t is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
done
cmake --build "$build" --target sonavell_bench_tools >/dev/null
[ -x "$tool" ] || { echo "codec_bench: $tool missing (configure with -DSONAVELL_BUILD_BENCH=ON)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# measure CMD... -> "wall cpu" of the best run by CPU time
measure() {
  local i t
  for i in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
  done | sort -k2 -g | head -1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
report() { # name ref-label ref-times our-times target
  local rw rc ow oc
  read -r rw rc <<<"$3"
  read -r ow oc <<<"$4"
  printf '%-7s %-20s cpu %6.3f s  wall %6.3f s | sonavell cpu %6.3f s  wall %6.3f s | cpu ratio %s (target <= %s)\n' \
    "$1" "$2" "$rc" "$rw" "$oc" "$ow" "$(ratio "$oc" "$rc")" "$5"
}

"$tool" gen "$work/in.wav" 180
lame --quiet -q 5 "$work/in.wav" "$work/ref.mp3"

dec_ref=$(measure mpg123 -q -s "$work/ref.mp3")
dec_gen=$(measure mpg123 -q --cpu generic -s "$work/ref.mp3")
dec_our=$(measure "$tool" decode "$work/ref.mp3")
enc_ref=$(measure lame --quiet -q 5 "$work/in.wav" "$work/lame.mp3")
enc_our=$(measure "$tool" encode "$work/in.wav" "$work/ours.mp3")

report decode "mpg123 -s" "$dec_ref" "$dec_our" 1.30
# Sonavell pins libmpg123's generic synthesis so every machine decodes the same bytes; this line shows
# the cost of that choice apart from the rest.
report decode "mpg123 --cpu generic" "$dec_gen" "$dec_our" "-"
report encode "lame -q 5" "$enc_ref" "$enc_our" 1.05
echo "decoded PCM: $("$tool" decode "$work/ref.mp3" | cut -d' ' -f2) bytes;" \
  "MP3 from sonavell is $(cmp -s "$work/lame.mp3" "$work/ours.mp3" && echo "identical" || echo "DIFFERENT") to lame's"

# ---- found copies through FFmpeg
command -v ffmpeg >/dev/null || { echo "codec_bench: ffmpeg is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
# shellcheck source=bench/found_copies.sh
source "$here/found_copies.sh"
echo
mp3_mpg123=$(measure "$tool" stream "$work/ref.mp3" mpg123)
mp3_own=$(measure "$tool" stream "$work/ref.mp3")
report mp3 "libmpg123 fastest" "$mp3_mpg123" "$mp3_own" "-"
for name in "${found_copy_names[@]}"; do
  f=$(found_copy "$name" "$work/in.wav" "$work/found-$name")
  ref=$(measure ffmpeg -nostdin -v error -i "$f" -f null -)
  ours=$(measure "$tool" stream "$f")
  target="-"; [ "$name" = m4a-aac96 ] && target=1.20
  report "$name" "ffmpeg -f null" "$ref" "$ours" "$target"
done

if [ -n "${LONG:-}" ]; then
  cli="$build/sonavell-cli"
  "$tool" gen "$work/long.wav" 3600
  printf 'Promo-7' >"$work/id.txt"
  "$cli" embed --blind --cover "$work/long.wav" --watermark "$work/id.txt" --output "$work/longb.flac" >/dev/null
  "$cli" embed --robust --cover "$work/long.wav" --watermark "$work/id.txt" --output "$work/longr.flac" >/dev/null
  for m in robust blind; do
    src="$work/longr.flac"; [ $m = blind ] && src="$work/longb.flac"
    f=$(found_copy mp4-aac "$src" "$work/long-$m")
    args=(extract "--$m" --marked "$f" --watermark "$work/id.txt")
    [ $m = robust ] && args+=(--original "$work/long.wav")
    /usr/bin/time -f '%M %e' -o "$work/long.time" "$cli" "${args[@]}" >/dev/null 2>"$work/long.err" || true
    read -r kb s <"$work/long.time"
    printf 'extract --%s, 60-minute MP4 (AAC): %s, %.1f s, peak %.1f MB (target <= 128)\n' "$m" \
      "$(grep -q . "$work/long.err" && tail -1 "$work/long.err" | cut -c1-60 || echo found)" "$s" "$(awk -v k="$kb" 'BEGIN { print k * 1.024 / 1000 }')"
  done
  # Unmarked: every window is searched at every speed, the window and its resampled copy held at once.
  mapfile -t songs < <(find /usr/share/games/fillets-ng/music -name '*.ogg' 2>/dev/null | sort)
  if [ ${#songs[@]} -gt 0 ]; then
    sox -V1 -G "${songs[@]}" -r 44100 -c 2 -b 16 "$work/songs.wav"
    sox -V1 "$work/songs.wav" "$work/plain.wav" repeat 3 trim 0 3600
  else
    cp "$work/long.wav" "$work/plain.wav"
  fi
  plain_mp4=$(found_copy mp4-aac "$work/plain.wav" "$work/plain")
  for f in "$work/plain.wav" "$plain_mp4"; do
    status=0
    /usr/bin/time -f '%M %e' -o "$work/long.time" "$cli" extract --blind --marked "$f" >/dev/null 2>&1 || status=$?
    read -r kb s < <(tail -1 "$work/long.time")  # after time's line on the exit status
    printf 'extract --blind, unmarked 60-minute %s: exit %s (4: none found), %.1f s, peak %.1f MB (target <= 128)\n' \
      "${f##*.}" "$status" "$s" "$(awk -v k="$kb" 'BEGIN { print k * 1.024 / 1000 }')"
  done
fi
