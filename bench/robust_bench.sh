#!/usr/bin/env bash
# Robust mode against the reference tools and the attacks, on generated audio:
#   embed:   `sonavell-cli embed --robust` (decode, mark, MP3 write) vs `lame -q 5` on the same 3-minute
#            44.1 kHz stereo audio (target: within 1.1x)
#   extract: `sonavell-cli extract --robust` vs `mpg123 -s` decoding the marked and the original file
#            (target: within 3x); peak resident memory of both (GNU time %M)
#   table:   per strength, a payload of the whole capacity on CLIPS clips of CLIP_S seconds (music-like and
#            speech-like), marked MP3 re-encoded by LAME at 128 kbit/s, then each attack on that decode.
#            Cell = exact recoveries of the clips : mean raw bit-error rate of the slot signs before error
#            correction (the frame of the known watermark against the detector's soft values); "!" marks a
#            wrong payload returned (never expected).
# Times are the best of RUNS runs (default 3); CPU-time ratios beside the wall-time ones.
# Usage: bench/robust_bench.sh [BUILD_DIR] (default: build)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
clips="${CLIPS:-3}"
clip_s="${CLIP_S:-60}"
[ -x "$cli" ] || cli="$build/src/cli/sonavell-cli"
tool="$build/bench/sonavell-robust-bench"
capacity() { "$cli" info "$1" 2>/dev/null | awk -v s="$2" '$0 ~ "robust capacity \\(" s "\\)" { print $4 }'; }

# ---- speed and memory on a 3-minute song
"$tool" gen "$work/in.wav" 180 7 music
lame --quiet -q 5 "$work/in.wav" "$work/cover.mp3"
head -c 300 /dev/urandom >"$work/wm.gif"
runs_of lame lame --quiet -q 5 "$work/in.wav" "$work/lame.mp3"
runs_of embed "$cli" embed --robust --cover "$work/cover.mp3" --watermark "$work/wm.gif" --output "$work/marked.mp3"
both_mpg123() { mpg123 -q -s "$work/marked.mp3" >/dev/null && mpg123 -q -s "$work/cover.mp3" >/dev/null; }
export -f both_mpg123 2>/dev/null || true
runs_of mpg123 bash -c "mpg123 -q -s '$work/marked.mp3' >/dev/null && mpg123 -q -s '$work/cover.mp3' >/dev/null"
runs_of extract "$cli" extract --robust --marked "$work/marked.mp3" --original "$work/cover.mp3" \
  --watermark "$work/wm.gif" --output "$work/got.gif"
same=$(cmp -s "$work/wm.gif" "$work/got.gif" && echo "recovered intact" || echo "RECOVERED BYTES DIFFER")
echo "audio: 180 s, 44100 Hz stereo; watermark 300 bytes at normal (capacity $(capacity "$work/cover.mp3" normal)); $same"
printf 'embed    lame -q 5        %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 1.1)   CPU ratio %5.2f   peak %s MB\n' \
  "$(cat "$work/lame.time")" "$(cat "$work/embed.time")" "$(ratio "$(cat "$work/embed.time")" "$(cat "$work/lame.time")")" \
  "$(ratio "$(cat "$work/embed.cputime")" "$(cat "$work/lame.cputime")")" "$(mb "$(cat "$work/embed.peak")")"
printf 'extract  mpg123 -s x2     %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 3)     CPU ratio %5.2f   peak %s MB\n' \
  "$(cat "$work/mpg123.time")" "$(cat "$work/extract.time")" "$(ratio "$(cat "$work/extract.time")" "$(cat "$work/mpg123.time")")" \
  "$(ratio "$(cat "$work/extract.cputime")" "$(cat "$work/mpg123.cputime")")" "$(mb "$(cat "$work/extract.peak")")"

# ---- robustness table
attacks=(128k 64k V5 48k 48k-back trim half mono noise30)
mp3pass() { # IN.wav OUT.wav lame-options...
  local in="$1" out="$2"; shift 2
  lame --quiet -q 5 "$@" "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3"
}
declare -A ok wrong ber
echo
echo "| strength | net bit/s | SNR dB | $(printf '%s | ' "${attacks[@]}")"
echo "|---|---|---|$(printf -- '---|%.0s' "${attacks[@]}")"
for strength in gentle normal dense; do
  snr_sum=0; bps_sum=0
  for a in "${attacks[@]}"; do ok[$a]=0; wrong[$a]=0; ber[$a]=0; done
  for c in $(seq "$clips"); do
    d="$work/$strength.$c"; mkdir -p "$d"
    kind=music; [ $((c % 3)) -eq 0 ] && kind=speech
    "$tool" gen "$d/in.wav" "$clip_s" "$((c * 11))" "$kind"
    lame --quiet -q 5 "$d/in.wav" "$d/cover.mp3"
    n=$(capacity "$d/cover.mp3" "$strength")
    head -c "$n" /dev/urandom >"$d/wm.gif"
    out=$("$cli" embed --robust --strength "$strength" --cover "$d/cover.mp3" --watermark "$d/wm.gif" --output "$d/marked.mp3")
    snr=$(echo "$out" | sed -n 's/.*SNR \([-0-9.]*\) dB.*/\1/p')
    snr_sum=$(awk -v a="$snr_sum" -v b="$snr" 'BEGIN { print a + b }')
    bps_sum=$(awk -v a="$bps_sum" -v n="$n" -v s="$clip_s" 'BEGIN { print a + 8 * n / s }')
    mpg123 -q -w "$d/m.wav" "$d/marked.mp3"
    mp3pass "$d/m.wav" "$d/128k.wav" -b 128
    mp3pass "$d/128k.wav" "$d/64k.wav" -b 64
    mp3pass "$d/128k.wav" "$d/V5.wav" -V 5
    "$tool" attack to48k "$d/128k.wav" "$d/48k.wav"
    "$tool" attack to44k "$d/48k.wav" "$d/48k-back.wav"
    for k in trim half mono noise30; do "$tool" attack "$k" "$d/128k.wav" "$d/$k.wav"; done
    for a in "${attacks[@]}"; do
      set +e
      "$cli" extract --robust --marked "$d/$a.wav" --original "$d/cover.mp3" --watermark "$d/wm.gif" \
        --output "$d/got" >/dev/null 2>"$d/$a.err"
      st=$?
      set -e
      [ $st -eq 0 ] && ok[$a]=$((ok[$a] + 1))
      [ $st -eq 7 ] && wrong[$a]=$((wrong[$a] + 1))
      [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "  $strength clip $c $a: $(tail -1 "$d/$a.err")" >&2
      b=$("$tool" ber "$d/$a.wav" "$d/cover.mp3" "$d/wm.gif" "$strength")
      ber[$a]=$(awk -v a="${ber[$a]}" -v b="$b" 'BEGIN { print a + b }')
    done
    rm -f "$d"/*.wav "$d"/*.mp3
  done
  row="| $strength | $(awk -v s="$bps_sum" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') | $(awk -v s="$snr_sum" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') |"
  for a in "${attacks[@]}"; do
    # Not a failing test inside $(...): under set -e that ends the script.
    bang=""
    if [ "${wrong[$a]}" -gt 0 ]; then bang='!'; fi
    row+=" ${ok[$a]}/$clips$bang : $(awk -v s="${ber[$a]}" -v n="$clips" 'BEGIN { printf "%.1f%%", s / n }') |"
  done
  echo "$row"
done

# ---- unmarked audio and a wrong original must give "no watermark found"
"$tool" gen "$work/other.wav" 180 99 speech
lame --quiet -q 5 "$work/other.wav" "$work/other.mp3"
set +e
"$cli" extract --robust --marked "$work/cover.mp3" --original "$work/cover.mp3" >/dev/null 2>"$work/u.err"; su=$?
"$cli" extract --robust --marked "$work/marked.mp3" --original "$work/other.mp3" >/dev/null 2>"$work/w.err"; sw=$?
set -e
echo
echo "unmarked: status $su: $(cat "$work/u.err")"
echo "wrong original: status $sw: $(cat "$work/w.err")"
