#!/usr/bin/env bash
# Streaming pipelines against the reference tools, in one run (figures are ratios, not a test):
#   speed:  `sonavell-cli embed` vs `lame -q 5` on the same 3-minute 44.1 kHz stereo audio (target <= 1.05),
#           `sonavell-cli extract` vs `mpg123 -s` decoding the cover (target <= 1.2), and vs
#           `mpg123 --cpu generic -s`: the program decodes with libmpg123's portable synthesis on purpose (the
#           SIMD ones round differently in the lowest bit), so that is the decoding it cannot go below
#   memory: peak resident size (GNU time %M) of embed and extract on 10- and 60-minute covers
#           (target <= 64 MB, and the same for both lengths). The long covers are a tag-less LAME encoding
#           of the generated audio, its frames repeated; the watermark is the same 4 KB for both.
# Times are the best of RUNS runs (default 3); CPU-time ratios (user + system) are printed beside them.
# Usage: bench/stream_bench.sh [BUILD_DIR] (default: build)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
gen="$build/bench/sonavell-codec-bench"
[ -x "$gen" ] || { echo "stream_bench: $gen missing (configure with -DSONAVELL_BUILD_BENCH=ON)" >&2; exit 1; }
val() { cat "$work/$1.$2"; }

# Speed, 3 minutes.
byte_echo_speed_runs "$gen"
runs_of mpg123generic mpg123 --cpu generic -q -s "$work/cover.mp3"

echo "speed: 180 s of 44100 Hz stereo, cover $cover_size bytes, watermark $((cover_size / 400)) bytes ($same)"
printf 'embed    lame -q 5 %7.3f s  sonavell %7.3f s  ratio %5.2f (target <= 1.05)  CPU ratio %5.2f\n' \
  "$(val lame time)" "$(val embed time)" "$(ratio "$(val embed time)" "$(val lame time)")" \
  "$(ratio "$(val embed cputime)" "$(val lame cputime)")"
printf 'extract  mpg123 -s %7.3f s  sonavell %7.3f s  ratio %5.2f (target <= 1.20)  CPU ratio %5.2f\n' \
  "$(val mpg123 time)" "$(val extract time)" "$(ratio "$(val extract time)" "$(val mpg123 time)")" \
  "$(ratio "$(val extract cputime)" "$(val mpg123 cputime)")"
printf 'extract  --cpu generic %7.3f s  sonavell %7.3f s  ratio %5.2f (its decoding floor)  CPU ratio %5.2f\n' \
  "$(val mpg123generic time)" "$(val extract time)" "$(ratio "$(val extract time)" "$(val mpg123generic time)")" \
  "$(ratio "$(val extract cputime)" "$(val mpg123generic cputime)")"

# Memory, 10 and 60 minutes: one tag-less encoding repeated frame for frame (no info frame to end it early).
lame --quiet -q 5 -t "$work/in.wav" "$work/part.mp3"
head -c 4096 /dev/urandom >"$work/wm4k.gif"
for minutes in 10 60; do
  copies=$((minutes / 3 + (minutes % 3 > 0)))
  for i in $(seq "$copies"); do cat "$work/part.mp3"; done >"$work/long$minutes.mp3"
  measure "$work/embed$minutes" "$cli" embed --cover "$work/long$minutes.mp3" --watermark "$work/wm4k.gif" \
    --alpha 0.5 --delay 500 --output "$work/marked$minutes.mp3"
  measure "$work/extract$minutes" "$cli" extract --marked "$work/marked$minutes.mp3" \
    --original "$work/long$minutes.mp3" --watermark "$work/wm4k.gif" --output "$work/got$minutes.gif"
  cmp -s "$work/wm4k.gif" "$work/got$minutes.gif" || echo "$minutes min: RECOVERED BYTES DIFFER"
  pcm=$(( $(stat -c %s "$work/marked$minutes.wav") - 44 ))
  printf 'memory %2d min (%4d MB of PCM, %2d x 3 min): embed peak %6s MB   extract peak %6s MB   (target <= 64)\n' \
    "$minutes" $((pcm / 1048576)) "$copies" "$(mb "$(val embed$minutes kb)")" "$(mb "$(val extract$minutes kb)")"
  rm -f "$work/marked$minutes.mp3" "$work/marked$minutes.wav" "$work/long$minutes.mp3"
done
printf 'flat:   embed 60/10 min peak ratio %5.2f   extract 60/10 min peak ratio %5.2f (target 1.00)\n' \
  "$(ratio "$(val embed60 kb)" "$(val embed10 kb)")" "$(ratio "$(val extract60 kb)" "$(val extract10 kb)")"
