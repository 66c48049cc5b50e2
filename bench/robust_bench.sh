#!/usr/bin/env bash
# Robust mode against the reference tools and the attacks, on generated audio:
#   embed:   `sonavell-cli embed --robust` (decode, mark, MP3 write) vs `lame -q 5` on the same 3-minute
#            44.1 kHz stereo audio (target: within 1.1x)
#   extract: `sonavell-cli extract --robust` vs `mpg123 -s` decoding the marked and the original file
#            (target: within 3x); peak resident memory of both (GNU time %M)
#   table:   per strength, a payload of the whole capacity (or SHARE of it) on CLIPS clips of CLIP_S seconds (music-like and
#            speech-like), marked MP3 re-encoded by LAME at 128 kbit/s, then each attack on that decode.
#            Cell = exact recoveries of the clips : mean raw bit-error rate of the slot signs before error
#            correction (the frame of the known watermark against the detector's soft values); "!" marks a
#            wrong payload returned (never expected).
#   time edits: the same, each edit made by sox on the 128 kbit/s decode and saved as MP3 again:
#            speed +-0.5/2/5 % (`speed`: tempo and pitch), tempo +-3 % (pitch kept), pitch +-50 cents, 10 s cut
#            from the middle, a 20 s excerpt from the middle (of a copy marked with a 16-byte text), 3 s of
#            other music prepended, IIR high-pass at 300 Hz, bass +6 dB, Opus at 64 kbit/s.
#   found copies: the marked MP3 as sites serve it, converted by ffmpeg and read as it is (bench/found_copies.sh):
#            AAC 96k in .m4a, Opus 48k, Vorbis q2, MP4 (AAC), MKV (Opus), WebM (Vorbis).
#   memory:  LONG=1 adds extract at 30 and 60 minutes: time against mpg123 -s and the peak (target: at most
#            128 MB at any length; the signals go to temporary files, 4 bytes a sample for each of the two
#            and for the copy moved onto the original's axis, about 1.9 GB at 60 minutes).
# Choices: COVERS=DIR takes the clips from the audio files in DIR (anything sox reads; CLIP_S seconds from
# 20 s in) instead of generated ones; STRENGTHS and ATTACKS narrow the table (space-separated names);
# SHARE=0.5 marks each clip with that share of its capacity instead of all of it;
# LOOPS=1 adds the looping-music rows after the table, LOOPS=only runs only them (see loop_rows); NONLOOP=1
# or only, the rows of music that does not loop after wider pitch and tempo changes (see nonloop_rows);
# TABLE_ONLY=1 skips the speed and memory part; SPEED_ONLY=1 runs only that part; NO_BER=1 skips the bit-error rates (a second detection each).
# Times are the best of RUNS runs (default 3); CPU-time ratios beside the wall-time ones.
# Usage: bench/robust_bench.sh [BUILD_DIR] (default: build)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
clips="${CLIPS:-3}"
clip_s="${CLIP_S:-60}"
[ -x "$cli" ] || cli="$build/src/cli/sonavell-cli"
tool="$build/bench/sonavell-robust-bench"
# The time edits are made with sox (and rubberband), Opus with opus-tools, the found copies with ffmpeg.
if ! command -v sox >/dev/null || ! command -v opusenc >/dev/null || ! command -v ffmpeg >/dev/null ||
  ! command -v rubberband >/dev/null; then
  apt-get install -y sox opus-tools ffmpeg rubberband-cli >/dev/null ||
    { echo "$bench: cannot install sox, opus-tools, ffmpeg and rubberband-cli" >&2; exit 1; }
fi
# shellcheck source=bench/found_copies.sh
source "$(dirname "$0")/found_copies.sh"
# A long file $dir/NAME.wav encoded, marked and read unmodified: the result, the time against mpg123 -s of
# both files and the peak, on one line after LABEL.
read_long() {
  local name=$1 label=$2
  lame --quiet -q 5 "$dir/$name.wav" "$dir/$name.mp3"
  rm -f "$dir/$name.wav"
  "$cli" embed --robust --cover "$dir/$name.mp3" --watermark "$dir/wm.txt" --output "$dir/${name}m" >/dev/null
  measure "$dir/lx" "$cli" extract --robust --marked "$dir/${name}m.mp3" --original "$dir/$name.mp3" \
    --watermark "$dir/wm.txt" --output "$dir/got"
  measure "$dir/lm" bash -c "mpg123 -q -s '$dir/${name}m.mp3' >/dev/null && mpg123 -q -s '$dir/$name.mp3' >/dev/null"
  printf '%s, unmodified: %s in %.1f s (mpg123 -s x2 %.1f s, ratio %.2f), peak %s MB\n' \
    "$label" "$(cmp -s "$dir/wm.txt" "$dir/got" && echo "read exactly" || echo "NOT READ")" \
    "$(cat "$dir/lx.s")" "$(cat "$dir/lm.s")" "$(ratio "$(cat "$dir/lx.s")" "$(cat "$dir/lm.s")")" "$(mb "$(cat "$dir/lx.kb")")"
  rm -f "$dir/$name.mp3" "$dir/${name}m.mp3"
}
# edited_copy EDIT MARKED.mp3 MARKED.wav OUT.mp3: one edit of a marked file, saved as MP3 at 128 kbit/s
# again (or at 64); "none" is the marked MP3 itself. sox dithers with the same noise each run (-R), so that
# a cell the dither decides (a copy just at the edge of reading) reads the same in every run.
edited_copy() {
  local e=$1 mp3=$2 wav=$3 out=$4 fx=()
  case "$e" in
    none) cp "$mp3" "$out"; return ;;
    128k) lame --quiet -q 5 -b 128 "$wav" "$out"; return ;;
    64k) lame --quiet -q 5 -b 64 "$wav" "$out"; return ;;
    speed*) fx=(speed "$(awk -v p="${e#speed}" 'BEGIN { printf "%.3f", 1 + p / 100 }')") ;;
    tempo*) fx=(tempo "$(awk -v p="${e#tempo}" 'BEGIN { printf "%.3f", 1 + p / 100 }')") ;;
    pitch*) fx=(pitch "${e#pitch}") ;;
    hp300) fx=(highpass 300) ;;
    bass6) fx=(bass +6) ;;
  esac
  case "$e" in
    rbtempo*) rubberband -q -T "${e#rbtempo}" "$wav" "$out.wav" >/dev/null 2>&1 ;;
    rbpitch*) rubberband -q -p "$(awk -v c="${e#rbpitch}" 'BEGIN { printf "%.2f", c / 100 }')" \
      "$wav" "$out.wav" >/dev/null 2>&1 ;;
    *) sox -R -G "$wav" "$out.wav" "${fx[@]}" 2>/dev/null ;;
  esac
  lame --quiet -q 5 -b 128 "$out.wav" "$out"
  rm -f "$out.wav"
}
# edit_rows DIR N STRENGTHS EDIT...: the covers DIR/c1.mp3 .. cN.mp3, each marked with DIR/wm.txt at each of
# STRENGTHS, each edit read against its cover. One row per strength; cell = exact recoveries : mean seconds
# per extraction (of the time mpg123 -s takes to decode the copy and the cover, when TIMES=1), "!" a wrong
# payload (never expected). VERBOSE=1 prints each failure's line.
edit_rows() {
  local dir=$1 n=$2 strengths=$3; shift 3
  local edits=("$@") strength e st t0 t1 i
  declare -A good bad secs decode
  for strength in $strengths; do
    for e in "${edits[@]}"; do good[$e]=0; bad[$e]=0; secs[$e]=0; decode[$e]=0; done
    for i in $(seq "$n"); do
      "$cli" embed --robust --strength "$strength" --cover "$dir/c$i.mp3" --watermark "$dir/wm.txt" \
        --output "$dir/m$i" >/dev/null
      mpg123 -q -w "$dir/m.wav" "$dir/m$i.mp3"
      for e in "${edits[@]}"; do
        edited_copy "$e" "$dir/m$i.mp3" "$dir/m.wav" "$dir/e.mp3"
        set +e
        t0=$(now)
        "$cli" extract --robust --marked "$dir/e.mp3" --original "$dir/c$i.mp3" --watermark "$dir/wm.txt" \
          --output "$dir/got" >/dev/null 2>"$dir/err"
        st=$?
        t1=$(now)
        set -e
        [ $st -eq 0 ] && good[$e]=$((good[$e] + 1))
        [ $st -eq 7 ] && bad[$e]=$((bad[$e] + 1))
        [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "  $strength clip $i $e: $(tail -1 "$dir/err")" >&2
        secs[$e]=$(awk -v a="${secs[$e]}" -v b="$t0" -v c="$t1" 'BEGIN { print a + c - b }')
        if [ -n "${TIMES:-}" ]; then
          t0=$(now)
          mpg123 -q -s "$dir/e.mp3" >/dev/null && mpg123 -q -s "$dir/c$i.mp3" >/dev/null
          t1=$(now)
          decode[$e]=$(awk -v a="${decode[$e]}" -v b="$t0" -v c="$t1" 'BEGIN { print a + c - b }')
        fi
      done
    done
    local row="| $strength |"
    for e in "${edits[@]}"; do
      local bang="" x=""
      if [ "${bad[$e]}" -gt 0 ]; then bang='!'; fi
      [ -n "${TIMES:-}" ] && x=$(awk -v s="${secs[$e]}" -v d="${decode[$e]}" 'BEGIN { printf " (%.1fx)", s / d }')
      row+=" ${good[$e]}/$n$bang : $(awk -v s="${secs[$e]}" -v n="$n" 'BEGIN { printf "%.1f s", s / n }')$x |"
    done
    echo "$row"
  done
}
# ---- music that does not loop: NONLOOP_CLIPS (10) clips of NONLOOP_S (60) seconds from 20 s in, from
# drascula-music's recorded tracks and fillets-ng's music, and espeak-ng speech, at 44.1 kHz stereo; marked
# with a 16-byte text at NONLOOP_STRENGTHS (normal). Edits: pitch +-100 and +-200 cents (sox pitch and
# rubberband -p), rubberband -T 0.95 to 1.05 (a phase vocoder), speed 0.9 and 1.1; NONLOOP_EDITS narrows
# them. NONLOOP=1 adds these rows after the table, NONLOOP=only runs only them.
nonloop_rows() {
  local pkgs=(drascula-music fillets-ng-data espeak-ng) p f
  for p in "${pkgs[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || apt-get install -y "$p" >/dev/null 2>&1 || echo "$bench: cannot install $p" >&2
  done
  local n="${NONLOOP_CLIPS:-10}" len="${NONLOOP_S:-60}" dir="$work/nonloop" songs=()
  local edits=(none pitch+100 pitch-100 rbpitch+100 rbpitch-100 rbtempo0.95 rbtempo0.97 rbtempo1.03 rbtempo1.05
    speed+10 speed-10 pitch+200 pitch-200 rbpitch+200 rbpitch-200)
  if [ -n "${NONLOOP_EDITS:-}" ]; then read -r -a edits <<<"$NONLOOP_EDITS"; fi
  # Recordings long enough for a clip from 20 s in, taken from the two packages in turn.
  local long_enough=() drascula=() fillets=() k
  for f in /usr/share/scummvm/drascula/audio/track*.ogg /usr/share/games/fillets-ng/music/*.ogg; do
    [ -f "$f" ] && awk -v d="$(soxi -D "$f" 2>/dev/null || echo 0)" -v l="$len" 'BEGIN { exit !(d >= l + 25) }' &&
      long_enough+=("$f")
  done
  for f in "${long_enough[@]}"; do if [[ $f == */drascula/* ]]; then drascula+=("$f"); else fillets+=("$f"); fi; done
  for ((k = 0; k < ${#drascula[@]} || k < ${#fillets[@]}; k++)); do
    if [ $k -lt ${#drascula[@]} ]; then songs+=("${drascula[$k]}"); fi
    if [ $k -lt ${#fillets[@]} ]; then songs+=("${fillets[$k]}"); fi
  done
  mkdir -p "$dir"
  local picked=("${songs[@]:0:$((n - 1))}") i=0
  for f in "${picked[@]}"; do
    i=$((i + 1))
    sox -R "$f" -b 16 -r 44100 -c 2 "$dir/r$i.wav" trim 20 "$len"
    lame --quiet -q 5 "$dir/r$i.wav" "$dir/c$i.mp3"
  done
  # Speech: a few paragraphs of espeak-ng, up to the clip's length.
  if command -v espeak-ng >/dev/null && [ $i -lt "$n" ]; then
    i=$((i + 1))
    espeak-ng -s 150 -w "$dir/speech.wav" "$(for _ in 1 2 3 4 5 6; do
      printf '%s ' "The label sends each promotional copy with a mark of its own, so that a leak can be traced." \
        "A broadcaster checks the recordings that come back, and a podcaster proves which episode was first."
    done)"
    sox -R "$dir/speech.wav" -b 16 -r 44100 -c 2 "$dir/r$i.wav" trim 0 "$len"
    lame --quiet -q 5 "$dir/r$i.wav" "$dir/c$i.mp3"
    picked+=("espeak-ng")
  fi
  n=$i
  printf 'Hak cipta 2026 S' >"$dir/wm.txt"
  echo
  echo "music that does not loop: $n clips ($(for f in "${picked[@]}"; do basename "$f"; done | paste -sd, -)), $len s each, 16-byte text"
  echo "| strength | $(printf '%s | ' "${edits[@]}")"
  echo "|---|$(printf -- '---|%.0s' "${edits[@]}")"
  edit_rows "$dir" "$n" "${NONLOOP_STRENGTHS:-normal}" "${edits[@]}"
  rm -rf "$dir"
}
# ---- looping music: tracker modules from Debian's game packages (tecnoballz-data, bomberclone-data),
# rendered by ffmpeg's libopenmpt, each clip up to LOOP_S (150) seconds from its start; LOOP_CLIPS (10) of
# them, marked with a 16-byte text at gentle and normal strength. Each edit is made on the marked file's
# decode and saved as MP3 at 128 kbit/s again (or at 64); "none" is the marked MP3 itself. Cell = exact
# recoveries : mean seconds per extraction, "!" a wrong payload (never expected). Then one module played
# over and over for LOOP_MINUTES (60) minutes, marked and read unmodified: time against mpg123 -s of both
# files, and the peak memory; LOOP_MIX_MINUTES=180 adds a three-hour mix of the clips in which every
# track comes back. Unmarked clips against themselves and against another module: exit 4.
loop_rows() {
  local pkgs=(tecnoballz-data bomberclone-data) mods=() f
  for p in "${pkgs[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || apt-get install -y "$p" >/dev/null 2>&1 || echo "$bench: cannot install $p" >&2
  done
  mapfile -t mods < <(find /usr/share/games/tecnoballz/musics /usr/share/games/bomberclone/music \
    \( -name '*.mod' -o -name '*.xm' -o -name '*.it' -o -name '*.s3m' \) -size +40k 2>/dev/null | sort)
  local n="${LOOP_CLIPS:-10}" len="${LOOP_S:-150}" dir="$work/loops" edits=(none 128k 64k speed+2 speed-2 tempo+3 tempo-3 hp300 bass6)
  if [ -n "${WIDE:-}" ]; then
    edits+=(pitch+100 pitch-100 pitch+200 pitch-200 rbpitch+100 rbpitch-100 rbtempo0.95 rbtempo0.97 rbtempo1.03
      rbtempo1.05 speed+10 speed-10)
  fi
  [ ${#mods[@]} -ge 1 ] || { echo "$bench: no tracker modules found" >&2; return 1; }
  [ "$n" -gt ${#mods[@]} ] && n=${#mods[@]}
  mkdir -p "$dir"
  printf 'Hak cipta 2026 S' >"$dir/wm.txt"
  local i=0
  for f in "${mods[@]:0:$n}"; do
    i=$((i + 1))
    ffmpeg -nostdin -loglevel error -y -i "$f" -ar 44100 -ac 2 -t "$len" "$dir/r$i.wav"
    lame --quiet -q 5 "$dir/r$i.wav" "$dir/c$i.mp3"
  done
  echo
  echo "looping music: $n tracker modules ($(for f in "${mods[@]:0:$n}"; do basename "$f"; done | paste -sd, -)), up to $len s each, 16-byte text"
  echo "| strength | $(printf '%s | ' "${edits[@]}")"
  echo "|---|$(printf -- '---|%.0s' "${edits[@]}")"
  edit_rows "$dir" "$n" "${LOOP_STRENGTHS:-normal gentle}" "${edits[@]}"
  set +e
  "$cli" extract --robust --marked "$dir/c1.mp3" --original "$dir/c1.mp3" >/dev/null 2>"$dir/u.err"; local su=$?
  "$cli" extract --robust --marked "$dir/m$n.mp3" --original "$dir/c1.mp3" >/dev/null 2>"$dir/w.err"; local sw=$?
  set -e
  echo "unmarked loop against itself: status $su: $(cat "$dir/u.err")"
  echo "marked loop against another module: status $sw: $(cat "$dir/w.err")"
  # One module over and over.
  local minutes="${LOOP_MINUTES:-60}" reps
  reps=$(awk -v m="$minutes" -v s="$(soxi -D "$dir/r1.wav")" 'BEGIN { print int(m * 60 / s + 0.999) }')
  local parts=()
  for _ in $(seq "$reps"); do parts+=("$dir/r1.wav"); done
  sox "${parts[@]}" "$dir/long.wav" trim 0 "$((minutes * 60))"
  read_long long "$(printf '%d min of one module repeated (%d times)' "$minutes" "$reps")"
  # A mix of the clips one after another in which every track comes back, LOOP_MIX_MINUTES (0: none; 180
  # for three hours) long.
  local mix="${LOOP_MIX_MINUTES:-0}"
  if [ "$mix" -gt 0 ]; then
    parts=()
    local total=0 k=1
    while awk -v t="$total" -v m="$mix" 'BEGIN { exit !(t < m * 60) }'; do
      parts+=("$dir/r$k.wav")
      total=$(awk -v t="$total" -v s="$(soxi -D "$dir/r$k.wav")" 'BEGIN { print t + s }')
      k=$((k % n + 1))
    done
    sox "${parts[@]}" "$dir/mix.wav" trim 0 "$((mix * 60))"
    read_long mix "$(printf '%d min mix of the %d clips over and over (%d tracks)' "$mix" "$n" "${#parts[@]}")"
  fi
  rm -rf "$dir"
}
if [ "${LOOPS:-}" = only ]; then loop_rows; exit 0; fi
if [ "${NONLOOP:-}" = only ]; then nonloop_rows; exit 0; fi
capacity() { "$cli" info "$1" 2>/dev/null | awk -v s="$2" '$0 ~ "robust capacity \\(" s "\\)" { print $4 }'; }

# ---- speed and memory on a 3-minute song
if [ -z "${TABLE_ONLY:-}" ]; then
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

# ---- peak memory of extract on long audio (LONG=1)
if [ -n "${LONG:-}" ]; then
  for minutes in 30 60; do
    "$tool" gen "$work/long.wav" $((minutes * 60)) 7 music
    lame --quiet -q 5 "$work/long.wav" "$work/long.mp3"
    rm -f "$work/long.wav"
    "$cli" embed --robust --cover "$work/long.mp3" --watermark "$work/wm.gif" --output "$work/longm.mp3" >/dev/null
    measure "$work/lx$minutes" "$cli" extract --robust --marked "$work/longm.mp3" --original "$work/long.mp3" \
      --watermark "$work/wm.gif" --output "$work/got.gif"
    measure "$work/lm$minutes" bash -c "mpg123 -q -s '$work/longm.mp3' >/dev/null && mpg123 -q -s '$work/long.mp3' >/dev/null"
    printf 'extract %d min: %7.1f s (mpg123 -s x2 %6.1f s, ratio %5.2f, CPU ratio %5.2f), peak %s MB (target <= 128)\n' \
      "$minutes" "$(cat "$work/lx$minutes.s")" "$(cat "$work/lm$minutes.s")" \
      "$(ratio "$(cat "$work/lx$minutes.s")" "$(cat "$work/lm$minutes.s")")" \
      "$(ratio "$(cat "$work/lx$minutes.cpu")" "$(cat "$work/lm$minutes.cpu")")" "$(mb "$(cat "$work/lx$minutes.kb")")"
    rm -f "$work/long.mp3" "$work/longm.mp3"
  done
fi
fi
[ -n "${SPEED_ONLY:-}" ] && exit 0

# ---- robustness table
attacks=(128k 64k V5 48k 48k-back trim half mono noise30
  speed+0.5 speed-0.5 speed+2 speed-2 speed+5 speed-5 tempo+3 tempo-3 pitch+50 pitch-50
  cut10 excerpt20 prepend3 hp300 bass6 opus64 "${found_copy_names[@]}")
# WIDE=1 adds wider pitch and tempo changes: sox pitch and rubberband -p at +-100 and +-200 cents, rubberband
# -T (a phase vocoder, as DJ and video tools stretch) at 0.95 to 1.05, speed 0.9 and 1.1.
if [ -n "${WIDE:-}" ]; then
  attacks+=(pitch+100 pitch-100 pitch+200 pitch-200 rbpitch+100 rbpitch-100 rbpitch+200 rbpitch-200
    rbtempo0.95 rbtempo0.97 rbtempo1.03 rbtempo1.05 speed+10 speed-10)
fi
if [ -n "${ATTACKS:-}" ]; then read -r -a attacks <<<"$ATTACKS"; fi
covers=()
if [ -n "${COVERS:-}" ]; then
  for f in "$COVERS"/*; do [ -f "$f" ] && covers+=("$f"); done
  clips=${#covers[@]}
fi
# sox_edit NAME IN.wav OUT.wav: one time or filter edit, then through MP3 at 128 kbit/s again.
sox_edit() {
  local name="$1" in="$2" out="$3" e=()
  case "$name" in
    speed*) e=(speed "$(awk -v p="${name#speed}" 'BEGIN { printf "%.3f", 1 + p / 100 }')") ;;
    tempo*) e=(tempo "$(awk -v p="${name#tempo}" 'BEGIN { printf "%.3f", 1 + p / 100 }')") ;;
    pitch*) e=(pitch "${name#pitch}") ;;
    hp300) e=(highpass 300) ;;
    bass6) e=(bass +6) ;;
    rbtempo*) rubberband -q -T "${name#rbtempo}" "$in" "$out.edit.wav" >/dev/null 2>&1 ;;
    rbpitch*) rubberband -q -p "$(awk -v c="${name#rbpitch}" 'BEGIN { printf "%.2f", c / 100 }')" "$in" "$out.edit.wav" >/dev/null 2>&1 ;;
  esac
  [ "${name#rb}" = "$name" ] && sox -G "$in" "$out.edit.wav" "${e[@]}"
  mp3pass "$out.edit.wav" "$out" -b 128
  rm -f "$out.edit.wav"
}
mp3pass() { # IN.wav OUT.wav lame-options...
  local in="$1" out="$2"; shift 2
  lame --quiet -q 5 "$@" "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3"
}
declare -A ok wrong ber
echo
echo "| strength | net bit/s | SNR dB | $(printf '%s | ' "${attacks[@]}")"
echo "|---|---|---|$(printf -- '---|%.0s' "${attacks[@]}")"
for strength in ${STRENGTHS:-gentle normal dense}; do
  snr_sum=0; bps_sum=0
  for a in "${attacks[@]}"; do ok[$a]=0; wrong[$a]=0; ber[$a]=0; done
  for c in $(seq "$clips"); do
    d="$work/$strength.$c"; mkdir -p "$d"
    if [ ${#covers[@]} -gt 0 ]; then
      sox "${covers[$((c - 1))]}" -b 16 "$d/in.wav" trim 20 "$clip_s"
    else
      kind=music; [ $((c % 3)) -eq 0 ] && kind=speech
      "$tool" gen "$d/in.wav" "$clip_s" "$((c * 11))" "$kind"
    fi
    lame --quiet -q 5 "$d/in.wav" "$d/cover.mp3"
    n=$(capacity "$d/cover.mp3" "$strength")
    n=$(awk -v n="$n" -v s="${SHARE:-1}" 'BEGIN { n = int(n * s); print n < 1 ? 1 : n }')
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
      case "$a" in speed* | tempo* | pitch* | hp300 | bass6 | rb*) sox_edit "$a" "$d/128k.wav" "$d/$a.wav" ;; esac
    done
    half_s=$((clip_s / 2))
    sox "$d/128k.wav" "$d/a.wav" trim 0 "=$((half_s - 5))"
    sox "$d/128k.wav" "$d/b.wav" trim "=$((half_s + 5))"
    sox "$d/a.wav" "$d/b.wav" "$d/cut10.edit.wav" && mp3pass "$d/cut10.edit.wav" "$d/cut10.wav" -b 128
    "$tool" gen "$d/other.wav" 3 "$((c * 11 + 5))" music
    # The other music at the clip's own rate and channels (speech covers are mono, 22.05 kHz).
    sox "$d/other.wav" -r "$(soxi -r "$d/128k.wav")" -c "$(soxi -c "$d/128k.wav")" "$d/other.fit.wav"
    sox "$d/other.fit.wav" "$d/128k.wav" "$d/prepend3.edit.wav" && mp3pass "$d/prepend3.edit.wav" "$d/prepend3.wav" -b 128
    opusenc --quiet --bitrate 64 "$d/128k.wav" "$d/o.opus" && opusdec --quiet --rate 44100 "$d/o.opus" "$d/opus64.wav"
    # The excerpt holds one frame of a short text, not the whole capacity.
    printf 'Hak cipta 2026 S' >"$d/short.txt"
    "$cli" embed --robust --strength "$strength" --cover "$d/cover.mp3" --watermark "$d/short.txt" \
      --output "$d/short.mp3" >/dev/null
    mpg123 -q -w "$d/s.wav" "$d/short.mp3"
    mp3pass "$d/s.wav" "$d/s128k.wav" -b 128
    sox "$d/s128k.wav" "$d/excerpt20.edit.wav" trim "=$((half_s - 10))" 20
    mp3pass "$d/excerpt20.edit.wav" "$d/excerpt20.wav" -b 128
    declare -A copy=()
    for a in "${attacks[@]}"; do
      copy[$a]="$d/$a.wav"
      if [[ " ${found_copy_names[*]} " == *" $a "* ]]; then copy[$a]=$(found_copy "$a" "$d/marked.mp3" "$d/found-$a"); fi
    done
    for a in "${attacks[@]}"; do
      wm="$d/wm.gif"
      [ "$a" = excerpt20 ] && wm="$d/short.txt"
      set +e
      "$cli" extract --robust --marked "${copy[$a]}" --original "$d/cover.mp3" --watermark "$wm" \
        --output "$d/got" >/dev/null 2>"$d/$a.err"
      st=$?
      set -e
      [ $st -eq 0 ] && ok[$a]=$((ok[$a] + 1))
      [ $st -eq 7 ] && wrong[$a]=$((wrong[$a] + 1))
      [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "  $strength clip $c $a: $(tail -1 "$d/$a.err")" >&2
      b=0
      [ -z "${NO_BER:-}" ] && b=$("$tool" ber "${copy[$a]}" "$d/cover.mp3" "$wm" "$strength")
      ber[$a]=$(awk -v a="${ber[$a]}" -v b="$b" 'BEGIN { print a + b }')
    done
    rm -f "$d"/*.wav "$d"/*.mp3 "$d"/*.opus "$d"/found-*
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
if [ -n "${TABLE_ONLY:-}" ]; then
  if [ -n "${LOOPS:-}" ]; then loop_rows; fi
  if [ -n "${NONLOOP:-}" ]; then nonloop_rows; fi
  exit 0
fi
"$tool" gen "$work/other.wav" 180 99 speech
lame --quiet -q 5 "$work/other.wav" "$work/other.mp3"
set +e
"$cli" extract --robust --marked "$work/cover.mp3" --original "$work/cover.mp3" >/dev/null 2>"$work/u.err"; su=$?
"$cli" extract --robust --marked "$work/marked.mp3" --original "$work/other.mp3" >/dev/null 2>"$work/w.err"; sw=$?
set -e
echo
echo "unmarked: status $su: $(cat "$work/u.err")"
echo "wrong original: status $sw: $(cat "$work/w.err")"
if [ -n "${LOOPS:-}" ]; then loop_rows; fi
if [ -n "${NONLOOP:-}" ]; then nonloop_rows; fi
