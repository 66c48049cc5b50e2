#!/usr/bin/env bash
# Watermark commands against the reference tools, on a generated 3-minute 44.1 kHz stereo MP3:
#   embed:   `sonavell-cli embed` (decode, embed, WAVE + MP3 write) vs `lame -q 5` encoding the same audio
#            (target: within 1.15x)
#   extract: `sonavell-cli extract` (companion WAVE read, decode, detect) vs `mpg123 -s` decoding the cover
#            (target: within 2x)
#   memory:  peak resident size (GNU time %M) vs 1.2 x PCM bytes + 40 MB (embed), 2.2 x PCM bytes + 40 MB (extract)
# Times are the best of RUNS runs (default 3). The CPU-time ratios (user + system) are printed beside the
# wall-time ones: on a shared machine they show the work done whatever the load.
# Usage: bench/watermark_bench.sh [BUILD_DIR] (default: build)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
gen="$build/bench/sonavell-codec-bench"
[ -x "$gen" ] || { echo "watermark_bench: $gen missing (configure with -DSONAVELL_BUILD_BENCH=ON)" >&2; exit 1; }

byte_echo_speed_runs "$gen"

pcm_bytes=$(( $(stat -c %s "$work/marked.wav") - 44 ))
embed_budget=$(awk -v p="$pcm_bytes" 'BEGIN { printf "%d", (1.2 * p + 40 * 1048576) / 1024 }')
extract_budget=$(awk -v p="$pcm_bytes" 'BEGIN { printf "%d", (2.2 * p + 40 * 1048576) / 1024 }')
lame_t=$(cat "$work/lame.time"); embed_t=$(cat "$work/embed.time")
mpg_t=$(cat "$work/mpg123.time"); extract_t=$(cat "$work/extract.time")
embed_kb=$(cat "$work/embed.peak"); extract_kb=$(cat "$work/extract.peak")
cpu() { cat "$work/$1.cputime"; }

echo "audio: 180 s, 44100 Hz stereo; cover $cover_size bytes; PCM $pcm_bytes bytes; watermark $((cover_size / 400)) bytes ($same)"
printf 'embed    lame -q 5  %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 1.15)   CPU %5.2f s / %5.2f s ratio %5.2f\n' \
  "$lame_t" "$embed_t" "$(ratio "$embed_t" "$lame_t")" "$(cpu embed)" "$(cpu lame)" "$(ratio "$(cpu embed)" "$(cpu lame)")"
printf 'extract  mpg123 -s  %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 2.00)   CPU %5.2f s / %5.2f s ratio %5.2f\n' \
  "$mpg_t" "$extract_t" "$(ratio "$extract_t" "$mpg_t")" "$(cpu extract)" "$(cpu mpg123)" \
  "$(ratio "$(cpu extract)" "$(cpu mpg123)")"
printf 'memory   embed   peak %7s MB   budget %7s MB   ratio %5.2f (target <= 1.00)\n' \
  "$(mb "$embed_kb")" "$(mb "$embed_budget")" "$(ratio "$embed_kb" "$embed_budget")"
printf 'memory   extract peak %7s MB   budget %7s MB   ratio %5.2f (target <= 1.00)\n' \
  "$(mb "$extract_kb")" "$(mb "$extract_budget")" "$(ratio "$extract_kb" "$extract_budget")"
