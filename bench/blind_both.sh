#!/usr/bin/env bash
# Both marks in one file, in two passes: `embed --robust` (read with the original), then `embed --blind` of
# its output (read from the file alone). Each mark is checked alone and in the combination against the
# union of both modes' attack lists, one delivery MP3 before every attack, as in bench/blind_bench.sh.
#   table: per row and attack, exact recoveries / clips ("!" = a wrong payload returned);
#   SNR:   each pass's own figure (its marked output against its decoded input) and their sum as noise
#          powers, the combination's cost against the cover.
# Needs what bench/blind_bench.sh needs. Usage: bench/blind_both.sh [BUILD_DIR]; CLIPS (4, every 4th is
# espeak speech), CLIP_S (45), STRENGTH (normal, both modes), VERBOSE=1 for each failure's line.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
# shellcheck source=bench/blind_attacks.sh
source "$(dirname "$0")/blind_attacks.sh"
clips="${CLIPS:-4}"
clip_s="${CLIP_S:-45}"
strength="${STRENGTH:-normal}"
mapfile -t music < <(find /usr/share/scummvm/drascula/audio /usr/share/games/fillets-ng/music -name '*.ogg' -size +600k 2>/dev/null | sort)
[ ${#music[@]} -gt 0 ] || { echo "blind_both: no packaged music (drascula-music)" >&2; exit 1; }
attacks=(none mp3-128k mp3-64k mp3-V5 48k trim vol0.5 mono noise30 speed1.01 aac64 opus64 lp5k cut20
  speed1.02 speed0.98 hp300 bass6 cut10mid)
printf 'ID-%09d' 42 >"$work/id.txt"

# check MODE FILE COVER: 0 = exact, 7 = a wrong payload, else not found
check() {
  set +e
  if [ "$1" = blind ]; then
    "$cli" extract --blind --marked "$2" --watermark "$work/id.txt" >/dev/null 2>"$work/x.err"
  else
    "$cli" extract --robust --marked "$2" --original "$3" --watermark "$work/id.txt" >/dev/null 2>"$work/x.err"
  fi
  local st=$?
  set -e
  [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "  $1 $2: status $st $(tail -1 "$work/x.err")" >&2
  return $st
}
snr_of() { python3 -c 'import json,sys; print(json.load(sys.stdin)["snr_db"])'; }
sum_db() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", -10 * log(10 ^ (-a / 10) + 10 ^ (-b / 10)) / log(10) }'; }

rows=("robust alone:robust" "blind alone:blind" "robust then blind:robust" "robust then blind:blind")
declare -A ok=() wrong=()
snr_r=0; snr_b=0; snr_rb=0
for c in $(seq 0 $((clips - 1))); do
  if [ $((c % 4)) -eq 3 ]; then
    espeak-ng -v en-us -s 150 -w "$work/say.wav" \
      "$(for k in $(seq 30); do printf 'Clip %d, line %d: the quick brown fox jumps over the lazy dog. ' "$c" "$k"; done)"
    sox "$work/say.wav" -r 44100 -c 2 "$work/src.wav" trim 0 "$clip_s"
  else
    sox -q "${music[$((c * 5 % ${#music[@]}))]}" -r 44100 -c 2 "$work/src.wav" repeat 4 trim 10 "$clip_s"
  fi
  lame --quiet -q 5 -b 192 "$work/src.wav" "$work/cover.mp3"
  r=$("$cli" embed --robust --json --strength "$strength" --cover "$work/cover.mp3" --watermark "$work/id.txt" --output "$work/r.mp3" 2>/dev/null | snr_of)
  b=$("$cli" embed --blind --json --strength "$strength" --cover "$work/cover.mp3" --watermark "$work/id.txt" --output "$work/b.mp3" 2>/dev/null | snr_of)
  rb=$("$cli" embed --blind --json --strength "$strength" --cover "$work/r.mp3" --watermark "$work/id.txt" --output "$work/rb.mp3" 2>/dev/null | snr_of)
  echo "clip $c: SNR robust $r dB, blind alone $b dB, blind over robust $rb dB, both $(sum_db "$r" "$rb") dB"
  snr_r=$(awk -v a="$snr_r" -v b="$r" 'BEGIN { print a + b }')
  snr_b=$(awk -v a="$snr_b" -v b="$b" 'BEGIN { print a + b }')
  snr_rb=$(awk -v a="$snr_rb" -v b="$(sum_db "$r" "$rb")" 'BEGIN { print a + b }')
  for f in r b rb; do mpg123 -q -w "$work/$f.wav" "$work/$f.mp3"; done
  for a in "${attacks[@]}"; do
    for row in "${rows[@]}"; do
      name="${row%%:*}" mode="${row#*:}"
      case "$name" in robust\ alone) f=r ;; blind\ alone) f=b ;; *) f=rb ;; esac
      attack "$a" "$work/$f.wav" "$work/a.wav" "$c"
      key="$row|$a"
      if check "$mode" "$work/a.wav" "$work/cover.mp3"; then ok[$key]=$(( ${ok[$key]:-0} + 1 ));
      elif [ $? -eq 7 ]; then wrong[$key]=$(( ${wrong[$key]:-0} + 1 )); fi
      rm -f "$work"/a.wav*
    done
  done
done
echo
echo "mean SNR over $clips clips ($strength): robust $(awk -v s="$snr_r" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') dB, blind $(awk -v s="$snr_b" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') dB, both $(awk -v s="$snr_rb" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') dB"
echo
echo "| file: mark read | $(printf '%s | ' "${attacks[@]}")"
echo "|---|$(printf -- '---|%.0s' "${attacks[@]}")"
for row in "${rows[@]}"; do
  line="| ${row%%:*}: ${row#*:} |"
  for a in "${attacks[@]}"; do
    bang=""; [ "${wrong[$row|$a]:-0}" -gt 0 ] && bang='!'
    line+=" ${ok[$row|$a]:-0}/$clips$bang |"
  done
  echo "$line"
done
