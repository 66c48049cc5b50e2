#!/usr/bin/env bash
# Blind mode on real sound: music from Debian's game soundtracks (drascula-music, fillets-ng-data) and
# speech from espeak-ng (two voices); the attack list of the design notes.
#   table:  per strength, CLIPS clips of CLIP_S seconds (44.1 kHz stereo, the cover = `lame -q 5 -b 192`),
#           a 12-byte ID embedded with `embed --blind` (its MP3 is the delivery copy), decoded, attacked, and
#           read back with `extract --blind` (no original). Cell = exact recoveries / clips, then the mean
#           pilot z and the mean coded-bit quality (mean/deviation of the soft values) of the recoveries;
#           "!" = a wrong payload returned (never expected: the CRC-24 is the only door).
#           Found copies (bench/found_copies.sh): the delivery MP3 as sites serve it, converted by ffmpeg and
#           read as it is: AAC 96k in .m4a, Opus 48k, Vorbis q2, MP4 (AAC), MKV (Opus), WebM (Vorbis).
#           Other sound on top (then MP3 128k): another packaged track mixed in at -12 and -20 dB, pink
#           noise at 20 dB SNR. ODG: PEAQ (basic version, `peaq` on PATH or PEAQ=/path: GstPEAQ, built outside
#           the repository) on the music clips, both sides resampled by sox to 48 kHz 16-bit: the marked MP3
#           decoded against the cover minus a plain `lame -q 5` re-encode of the cover at the marked MP3's bit
#           rate against the cover; the column gives the mean and the worst clip, per-clip lines follow.
#   false positives: every unmarked cover and a few edits of it, and covers marked by the byte-echo and
#           robust modes; any payload returned is a false positive.
#   masking: per clip, frames where the mark rises above a masking threshold of the music (the tool's
#           header has the model) and the worst frames.
#   speed:  embed vs `lame -q 5`, extract vs `mpg123 -s` on a 3-minute song, and a "no watermark" answer
#           (which runs the speed search) against the same decode; the embedding's peak memory on a 48 kHz
#           cover and on one twice as long (flat memory: the same peak); the detector alone over the
#           speed ranges 0.9-1.1 and 0.8-1.25 on the unmarked song (every speed tried); extraction on 30- and
#           60-minute files, marked and not, against the same decode with its peak memory (flat: windows).
# Needs sox, ffmpeg, opusenc, espeak-ng and the two soundtrack packages: installed here if missing (CI does
# not run benchmarks). Usage: bench/blind_bench.sh [BUILD_DIR]; CLIPS (10), CLIP_S (60), RUNS (3), FP_ONLY=1
# for the wider search's false-positive run alone (FP_CLIPS, FP_S, FP_JOBS),
# STRENGTHS ("normal gentle"), ATTACKS (names, to narrow the table), TABLE_ONLY=1 (the table alone), VERBOSE=1 for each failure's line, SPEED_ONLY=1 for the speed part alone.
set -euo pipefail
need=()
for t in sox:sox ffmpeg:ffmpeg opusenc:opus-tools espeak-ng:espeak-ng rubberband:rubberband-cli; do
  command -v "${t%%:*}" >/dev/null || need+=("${t#*:}")
done
[ -d /usr/share/scummvm/drascula/audio ] || need+=(drascula-music)
[ -d /usr/share/games/fillets-ng ] || need+=(fillets-ng-data)
if [ ${#need[@]} -gt 0 ]; then
  echo "blind_bench: installing ${need[*]}" >&2
  ${SUDO:-$( [ "$(id -u)" -eq 0 ] || echo sudo )} apt-get install -y -qq "${need[@]}" libsox-fmt-all >/dev/null
fi
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
clips="${CLIPS:-10}"
clip_s="${CLIP_S:-60}"
strengths="${STRENGTHS:-normal gentle}"
[ -x "$cli" ] || cli="$build/src/cli/sonavell-cli"
mask_tool="${MASK_TOOL:-$build/bench/sonavell-blind-bench}"

# ---- the clips: CLIP_S seconds of each source from 10 s in (or from the start of joined voice lines)
mkdir -p "$work/src"
mapfile -t music < <(find /usr/share/scummvm/drascula/audio /usr/share/games/fillets-ng/music -name '*.ogg' -size +600k 2>/dev/null | sort)
make_clip() { # INDEX OUT.wav
  local i="$1" out="$2"
  if [ $((i % 5)) -eq 4 ]; then
    local voice=en-us
    [ $((i % 10)) -eq 9 ] && voice=en-gb+f3
    espeak-ng -v "$voice" -s 150 -w "$work/src/say.wav" \
      "$(for k in $(seq 40); do printf 'Clip %d, line %d: the quick brown fox jumps over the lazy dog. ' "$i" "$k"; done)"
    sox "$work/src/say.wav" -r 44100 -c 2 "$out" trim 0 "$clip_s"
  else
    local m="${music[$((i * 3 % ${#music[@]}))]}"
    # Loop short tracks so every clip has the full length.
    sox -q "$m" -r 44100 -c 2 "$out" repeat 4 trim 10 "$clip_s"
  fi
}
# shellcheck source=bench/blind_attacks.sh
source "$(dirname "$0")/blind_attacks.sh"
# shellcheck source=bench/found_copies.sh
source "$(dirname "$0")/found_copies.sh"
# shellcheck disable=SC2206  # ATTACKS is a space-separated list of names
attacks=(${ATTACKS:-none mp3-128k mp3-64k mp3-V5 48k trim vol0.5 mono noise30 speed1.01 aac64 opus64 lp5k cut20 mp3-32k noise20 cut10 cut10mid speed0.85 speed1.2 ${found_copy_names[*]}})
[ -z "${ATTACKS:-}" ] && attacks+=(mix12 mix20 pink20)
printf "ID-%0$(( ${ID_BYTES:-12} - 3 ))d" 42 >"$work/id.txt"   # 12 bytes (ID_BYTES: 4 to 16)
peaq="${PEAQ:-$(command -v peaq || true)}"
[ -n "$peaq" ] || echo "blind_bench: no peaq on PATH (or PEAQ=/path): no ODG column" >&2
# delta_odg CLIP MARKED.mp3 KBPS (the covers here are constant-rate): ODG of the decoded marked MP3 minus that of a plain re-encode of the
# cover at the same bit rate, both against the decoded cover, all three at 48 kHz 16-bit
delta_odg() {
  local c="$1" i
  [ -f "$work/src/$c.re48.wav" ] || {
    mpg123 -q -w "$work/src/$c.dec.wav" "$work/src/$c.mp3"
    lame --quiet -q 5 -b "$3" "$work/src/$c.dec.wav" "$work/src/$c.re.mp3"
    mpg123 -q -w "$work/src/$c.re.wav" "$work/src/$c.re.mp3"
    for i in dec re; do sox "$work/src/$c.$i.wav" -r 48000 -b 16 "$work/src/$c.$i"48.wav; done
    rm -f "$work/src/$c".{dec,re}.wav "$work/src/$c.re.mp3"
  }
  mpg123 -q -w "$work/odg.wav" "$2" && sox "$work/odg.wav" -r 48000 -b 16 "$work/odg48.wav"
  local odg_id='/Objective Difference Grade/ { print $4 }'
  awk -v m="$("$peaq" "$work/src/$c.dec48.wav" "$work/odg48.wav" | awk "$odg_id")" \
    -v r="$("$peaq" "$work/src/$c.dec48.wav" "$work/src/$c.re48.wav" | awk "$odg_id")" 'BEGIN { printf "%.3f", m - r }'
  rm -f "$work/odg.wav" "$work/odg48.wav"
}

# extract_one FILE: sets st (exit status), z (pilot z) and q (coded-bit quality, empty when not found)
extract_one() {
  set +e
  "$cli" extract --blind --json --marked "$1" --watermark "$work/id.txt" >"$work/x.json" 2>"$work/x.err"
  st=$?
  set -e
  if [ $st -eq 0 ] || [ $st -eq 7 ]; then
    read -r z q < <(python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(j["pilot_z"], j["quality"])' "$work/x.json")
  else
    z=$(sed -n 's/.*pilot score \([-0-9.]*\).*/\1/p' "$work/x.err"); q=""
  fi
}

# ---- false positives under the wider search: FP_CLIPS (1000) unmarked slices of FP_S (15) seconds, each as
# it is, after a tempo change and after a pitch shift (sox or rubberband, by turns 3 or 5 % either way and 50
# or 100 cents either way, then MP3 128k), read by FP_JOBS (3) detectors at a time. Slices every FP_S / 2
# seconds of the soundtracks, of the tracker modules (tecnoballz-data, bomberclone-data) when installed,
# of Fish Fillets' English voice lines joined, then of espeak-ng text in four voices. Any payload is a
# false positive; the bound is the CRC checks made times 2^-24.
fp_scale_one() { # INDEX SOURCE.wav START_S
  local i="$1" d="$work/fp/$1" st edits e
  mkdir -p "$d"
  sox "$2" "$d/c.wav" trim "$3" "$fp_s"
  local t=(tempo0.97 rbtempo1.05 tempo1.03 rbtempo0.95 tempo1.05 rbtempo0.97 tempo0.95 rbtempo1.03)
  local p=(pitch+50 rbpitch-100 pitch-50 rbpitch+100 pitch+100 rbpitch-50 pitch-100 rbpitch+50)
  edits=(none "${t[$((i % 8))]}" "${p[$(((i / 8) % 8))]}")
  for e in "${edits[@]}"; do
    attack "$e" "$d/c.wav" "$d/a.wav" "$i"
    set +e
    "$cli" extract --blind --json --marked "$d/a.wav" >"$d/x.json" 2>"$d/x.err"
    st=$?
    set -e
    echo "$i $e $st $(sed -n 's/.*pilot score \([-0-9.]*\).*/\1/p' "$d/x.err")"
    rm -f "$d"/a.wav*
  done
  rm -rf "$d"
}
fp_scale_run() {
  local n="${FP_CLIPS:-1000}" dir="$work/fp" srcs=() f k
  fp_s="${FP_S:-15}"
  mkdir -p "$dir"
  for f in "${music[@]}"; do srcs+=("$f"); done
  local mods=()
  mapfile -t mods < <(find /usr/share/games/tecnoballz/musics /usr/share/games/bomberclone/music \
    \( -name '*.mod' -o -name '*.xm' -o -name '*.it' -o -name '*.s3m' \) -size +40k 2>/dev/null | sort)
  k=0
  for f in "${mods[@]}"; do
    k=$((k + 1))
    ffmpeg -nostdin -loglevel error -y -i "$f" -ar 44100 -ac 2 -t 240 "$dir/mod$k.wav" && srcs+=("$dir/mod$k.wav")
  done
  local voices=()
  mapfile -t voices < <(find /usr/share/games/fillets-ng/sound -path '*/en/*' -name '*.ogg' 2>/dev/null | sort)
  if [ ${#voices[@]} -gt 0 ]; then
    k=0
    for f in "${voices[@]}"; do k=$((k + 1)); sox -q "$f" -r 44100 -c 2 -b 16 "$dir/v$k.wav" 2>/dev/null; done
    sox -q "$dir"/v*.wav "$dir/voices.wav" && rm -f "$dir"/v[0-9]*.wav && srcs+=("$dir/voices.wav")
  fi
  local v
  for v in en-us en-gb+f3 de fr; do
    espeak-ng -v "$v" -s 160 -w "$dir/say.wav" \
      "$(for k in $(seq 400); do printf 'Line %d in voice %s: the broadcast begins again after the news. ' "$k" "$v"; done)"
    sox -q "$dir/say.wav" -r 44100 -c 2 "$dir/say-$v.wav" && srcs+=("$dir/say-$v.wav")
  done
  rm -f "$dir/say.wav"
  # The slices, every source's in turn, up to n.
  : >"$dir/slices"
  local len starts=() more=1 s=0 idx=0
  for f in "${srcs[@]}"; do starts+=("$(soxi -D "$f" 2>/dev/null || echo 0)"); done
  while [ "$more" = 1 ] && [ "$idx" -lt "$n" ]; do
    more=0
    for k in "${!srcs[@]}"; do
      [ "$idx" -ge "$n" ] && break
      len=${starts[$k]}
      if awk -v a="$s" -v l="$fp_s" -v d="$len" 'BEGIN { exit !(a + l <= d) }'; then
        echo "$idx ${srcs[$k]} $s" >>"$dir/slices"; idx=$((idx + 1)); more=1
      fi
    done
    s=$(awk -v a="$s" -v l="$fp_s" 'BEGIN { print a + l / 2 }')
  done
  export -f fp_scale_one attack scale_attack noise
  export cli work fp_s
  xargs -P "${FP_JOBS:-3}" -L 1 bash -c 'set -euo pipefail; fp_scale_one "$@"' _ <"$dir/slices" >"$dir/results"
  local clipsN runs found
  clipsN=$(wc -l <"$dir/slices"); runs=$(wc -l <"$dir/results")
  found=$(awk '$3 == 0 || $3 == 7' "$dir/results" | wc -l)
  awk '$3 == 0 || $3 == 7 { print "  FALSE POSITIVE: slice " $1 " " $2 }' "$dir/results" >&2
  echo
  echo "false positives, wider search: $found payloads from $runs detections ($clipsN unmarked slices of $fp_s s from ${#srcs[@]} sources, each as it is, tempo-changed and pitch-shifted); other exits: $(awk '$3 != 0 && $3 != 4 && $3 != 7' "$dir/results" | wc -l); best pilot score $(awk '{ print $4 }' "$dir/results" | sort -g | tail -1)"
  echo "  bound: at most 20 CRC checks per window, so below $runs x 20 x 2^-24 = $(awk -v r="$runs" 'BEGIN { printf "%.2g", r * 20 / 16777216 }') expected false payloads in all"
}
if [ -n "${FP_ONLY:-}" ]; then fp_scale_run; exit 0; fi

if [ -z "${SPEED_ONLY:-}" ]; then
echo "clips: $clips x $clip_s s ($(( ${#music[@]} )) music tracks, speech every 5th clip); payload ${ID_BYTES:-12} bytes"
for c in $(seq 0 $((clips - 1))); do
  make_clip "$c" "$work/src/$c.wav"
  lame --quiet -q 5 -b 192 "$work/src/$c.wav" "$work/src/$c.mp3"
done

echo
echo "| strength | bit/s | SNR dB | ΔODG mean (worst) | $(printf '%s | ' "${attacks[@]}")"
echo "|---|---|---|---|$(printf -- '---|%.0s' "${attacks[@]}")"
for strength in $strengths; do
  declare -A ok=() wrong=() zs=() qs=()
  snr_sum=0; odgs=""
  for c in $(seq 0 $((clips - 1))); do
    out=$("$cli" embed --blind --json --strength "$strength" --cover "$work/src/$c.mp3" --watermark "$work/id.txt" \
      --output "$work/m.mp3" 2>/dev/null)
    snr=$(echo "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["snr_db"])')
    [ -n "${VERBOSE:-}" ] && echo "  $strength clip $c: SNR $snr dB" >&2
    snr_sum=$(awk -v a="$snr_sum" -v b="$snr" 'BEGIN { print a + b }')
    mpg123 -q -w "$work/m.wav" "$work/m.mp3"
    if [ -n "$peaq" ] && [ $((c % 5)) -ne 4 ]; then
      d=$(delta_odg "$c" "$work/m.mp3" "$(echo "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["bitrate"].split()[0])')")
      odgs+=" $d"; odg_lines+="  $strength clip $c: ΔODG $d"$'\n'
    fi
    for a in "${attacks[@]}"; do
      if [[ " ${found_copy_names[*]} " == *" $a "* ]]; then
        extract_one "$(found_copy "$a" "$work/m.mp3" "$work/a.wav.found")"
      else
        attack "$a" "$work/m.wav" "$work/a.wav" "$c"
        extract_one "$work/a.wav"
      fi
      [ $st -eq 0 ] && ok[$a]=$(( ${ok[$a]:-0} + 1 ))
      [ $st -eq 7 ] && wrong[$a]=$(( ${wrong[$a]:-0} + 1 ))
      zs[$a]="${zs[$a]:-} $z"
      [ -n "$q" ] && qs[$a]="${qs[$a]:-} $q"
      [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "  $strength clip $c $a: status $st $(tail -1 "$work/x.err")" >&2
      rm -f "$work"/a.wav*
    done
  done
  row="| $strength | $(awk 'BEGIN { printf "%.2f", 128 / (512 * 1024 / 44100) }') | $(awk -v s="$snr_sum" -v n="$clips" 'BEGIN { printf "%.1f", s / n }') |"
  row+=" $(awk '{ s = 0; w = 0; for (i = 1; i <= NF; i++) { s += $i; if ($i < w) w = $i } if (NF) printf "%.2f (%.2f)", s / NF, w; else printf "-" }' <<<"$odgs") |"
  mean() { awk '{ s = 0; for (i = 1; i <= NF; i++) s += $i; if (NF) printf "%.1f", s / NF; else printf "-" }' <<<"$1"; }
  for a in "${attacks[@]}"; do
    bang=""
    if [ "${wrong[$a]:-0}" -gt 0 ]; then bang='!'; fi
    row+=" ${ok[$a]:-0}/$clips$bang z $(mean "${zs[$a]:-}") q $(mean "${qs[$a]:-}") |"
  done
  echo "$row"
  unset ok wrong zs qs
done
[ -n "${odg_lines:-}" ] && printf '\nPEAQ ΔODG per music clip (marked MP3 minus plain re-encode, both against the cover):\n%s' "$odg_lines"
[ -n "${TABLE_ONLY:-}" ] && exit 0

# ---- masking check: the mark against a spreading-function masking threshold of the music, per frame
echo
echo "masking check (1-Bark bands, Schroeder spreading, Johnston offsets; NMR > 0 dB = above the threshold):"
for strength in $strengths; do
  for c in $(seq 0 $((clips - 1))); do
    echo "  $strength clip $c: $("$mask_tool" mask "$work/src/$c.mp3" "$strength")"
  done
done

# ---- false positives: unmarked covers and their edits, covers marked by the other two modes
fp=0; checks=0
for c in $(seq 0 $((clips - 1))); do
  mpg123 -q -w "$work/u.wav" "$work/src/$c.mp3"
  for a in none mp3-64k 48k mono speed1.01 aac64 cut20 cut10mid; do
    attack "$a" "$work/u.wav" "$work/a.wav" "$c"
    extract_one "$work/a.wav"; checks=$((checks + 1))
    if [ $st -eq 0 ] || [ $st -eq 7 ]; then fp=$((fp + 1)); echo "  FALSE POSITIVE: unmarked clip $c $a" >&2; fi
    rm -f "$work"/a.wav*
  done
  "$cli" embed --robust --cover "$work/src/$c.mp3" --watermark "$work/id.txt" --output "$work/r.mp3" >/dev/null 2>&1
  "$cli" embed --cover "$work/src/$c.mp3" --watermark "$work/id.txt" --alpha 0.8 --delay 500 --output "$work/e.mp3" >/dev/null 2>&1
  for f in "$work/r.mp3" "$work/e.mp3" "$work/e.wav"; do
    extract_one "$f"; checks=$((checks + 1))
    if [ $st -eq 0 ] || [ $st -eq 7 ]; then fp=$((fp + 1)); echo "  FALSE POSITIVE: other mode $f clip $c" >&2; fi
  done
done
echo
echo "false positives: $fp of $checks detections (unmarked covers, their edits, robust- and echo-marked covers)"
fp_scale_run
fi

# ---- speed on a 3-minute song
sox "${music[0]}" -r 44100 -c 2 "$work/song.wav" repeat 8 trim 0 180
lame --quiet -q 5 "$work/song.wav" "$work/cover.mp3"
runs_of lame lame --quiet -q 5 "$work/song.wav" "$work/lame.mp3"
runs_of embed "$cli" embed --blind --cover "$work/cover.mp3" --watermark "$work/id.txt" --output "$work/marked.mp3"
runs_of mpg123 mpg123 -q -s "$work/marked.mp3"
runs_of extract "$cli" extract --blind --marked "$work/marked.mp3" --watermark "$work/id.txt"
# Exit 4 ("no watermark found") is the expected answer here.
runs_of nomark bash -c "'$cli' extract --blind --marked '$work/cover.mp3' || [ \$? -eq 4 ]"
echo
echo "3-minute song, 44.1 kHz stereo (best of $runs):"
printf 'embed    lame -q 5  %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 1.1)   peak %s MB\n' \
  "$(cat "$work/lame.time")" "$(cat "$work/embed.time")" "$(ratio "$(cat "$work/embed.time")" "$(cat "$work/lame.time")")" \
  "$(mb "$(cat "$work/embed.peak")")"
printf 'extract  mpg123 -s  %7.3f s   sonavell %7.3f s   ratio %5.2f (target <= 2)     peak %s MB\n' \
  "$(cat "$work/mpg123.time")" "$(cat "$work/extract.time")" "$(ratio "$(cat "$work/extract.time")" "$(cat "$work/mpg123.time")")" \
  "$(mb "$(cat "$work/extract.peak")")"
printf 'no mark  (scale search) sonavell %7.3f s   ratio %5.2f (target <= 15)   peak %s MB\n' \
  "$(cat "$work/nomark.time")" "$(ratio "$(cat "$work/nomark.time")" "$(cat "$work/mpg123.time")")" "$(mb "$(cat "$work/nomark.peak")")"
# Long files: the detector searches a window of 50 blocks at a time as it reads, so its peak stays flat as
# the file grows (a marked file stops at the first window; an unmarked one runs the speed search in each).
for m in 30 60; do
  sox "$work/song.wav" "$work/long.wav" repeat $((m / 3 - 1))
  lame --quiet -q 5 "$work/long.wav" "$work/long$m.mp3"
  rm -f "$work/long.wav"
  "$cli" embed --blind --cover "$work/long$m.mp3" --watermark "$work/id.txt" --output "$work/marked$m.mp3" >/dev/null
  measure "$work/dec$m" mpg123 -q -s "$work/marked$m.mp3"
  measure "$work/ext$m" "$cli" extract --blind --marked "$work/marked$m.mp3" --watermark "$work/id.txt"
  measure "$work/non$m" bash -c "'$cli' extract --blind --marked '$work/long$m.mp3' || [ \$? -eq 4 ]"
  printf 'extract %d min  mpg123 -s %7.3f s   sonavell %7.3f s   ratio %5.2f   peak %s MB;  no mark %7.3f s  ratio %5.2f  peak %s MB\n' \
    "$m" "$(cat "$work/dec$m.s")" "$(cat "$work/ext$m.s")" "$(ratio "$(cat "$work/ext$m.s")" "$(cat "$work/dec$m.s")")" \
    "$(mb "$(cat "$work/ext$m.kb")")" "$(cat "$work/non$m.s")" "$(ratio "$(cat "$work/non$m.s")" "$(cat "$work/dec$m.s")")" \
    "$(mb "$(cat "$work/non$m.kb")")"
  rm -f "$work/long$m.mp3" "$work/marked$m.mp3"
done
# Other rates stream through resamplers: the peak stays flat as the cover doubles.
sox "${music[0]}" -r 48000 -c 2 "$work/song48.wav" repeat 16 trim 0 360
lame --quiet -q 5 "$work/song48.wav" "$work/cover48long.mp3"
sox "$work/song48.wav" "$work/song48s.wav" trim 0 180
lame --quiet -q 5 "$work/song48s.wav" "$work/cover48.mp3"
rm -f "$work/song48.wav" "$work/song48s.wav"
runs_of embed48 "$cli" embed --blind --cover "$work/cover48.mp3" --watermark "$work/id.txt" --output "$work/marked48.mp3"
runs_of embed48long "$cli" embed --blind --cover "$work/cover48long.mp3" --watermark "$work/id.txt" --output "$work/marked48long.mp3"
printf 'embed 48 kHz  3 min %7.3f s  peak %s MB;  6 min %7.3f s  peak %s MB\n' \
  "$(cat "$work/embed48.time")" "$(mb "$(cat "$work/embed48.peak")")" \
  "$(cat "$work/embed48long.time")" "$(mb "$(cat "$work/embed48long.peak")")"
echo "speed search alone (after reading the file), unmarked 3-minute song:"
for range in "0.9 1.1" "0.8 1.25"; do
  # shellcheck disable=SC2086  # two numbers
  echo "  $("$mask_tool" detect "$work/cover.mp3" $range)"
done
