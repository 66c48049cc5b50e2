#!/usr/bin/env bash
# The catalogue workflow on TRACKS originals (default 50: the packaged game music under
# /usr/share/scummvm where installed, the rest generated music-like audio) of TRACK_S seconds (default 60),
# each marked for RECIPIENTS recipients (default 4):
#   fingerprint  `catalogue add` of one 3-minute original (decode + fingerprint + store; target <= 0.5 s)
#   memory       peak resident size of `catalogue add` and `identify` on a 12- and a 60-minute original
#                (target <= 128 MB at any length)
#   batch        the whole manifest with --jobs 2, and BATCH_ROWS rows (default 16) with --jobs 1 and 2
#                (target: --jobs 2 >= 1.8x the throughput of --jobs 1)
#   identify     one suspect per original (a recipient in turn) re-encoded by LAME at 64 kbit/s, and one
#                30 s excerpt from 15 s in, re-encoded at 128 kbit/s; rate = right original and recipient,
#                "wrong" counts an original or recipient reported that is not the right one (never expected)
#                and after each edit sox makes of the 128 kbit/s decode (saved as MP3 at 128 kbit/s again):
#                a 10 s excerpt from 20 s in, speed 0.95 / 1.05 (`speed`: tempo and pitch), tempo +-5 %
#                (pitch kept), pitch +-100 cents (tempo kept); targets: 19 of 20, stranger "not in the
#                catalogue"
#   lookup       the same suspects after the catalogue is padded to each of SCALES originals (default
#                1000; e.g. SCALES="10000 100000") of generated audio (fingerprints stored in bulk, each
#                original its own seed): identification rates, the index lookup's time (against a full scan
#                of every stored fingerprint up to 1000 originals), the lookups of identify's speed and
#                pitch grid, best of five and the first run (target <= 10 ms at 100,000), and the
#                catalogue's size on disk (with the lookup's key file beside it) per hour of audio stored
# Real music: the packaged game music under /usr/share/scummvm (drascula-music), where installed.
# Times are the best of RUNS runs (default 3) where repeated.
# Usage: bench/catalogue_bench.sh [BUILD_DIR] (default: build)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
tracks="${TRACKS:-50}"
track_s="${TRACK_S:-60}"
recipients="${RECIPIENTS:-4}"
batch_rows="${BATCH_ROWS:-16}"
scales="${SCALES:-${LARGE:-1000}}"
command -v sox >/dev/null || { echo "$bench: sox is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
gen="$build/bench/sonavell-robust-bench"
tool="$build/bench/sonavell-catalogue-bench"
names=(Alice Bob Carol Dave Erin Frank Grace Heidi)

# ---- originals
mkdir -p "$work/orig" "$work/out" "$work/suspects"
mapfile -t packaged < <(find /usr/share/scummvm -name '*.ogg' -size +300k 2>/dev/null | sort | head -n "$tracks")
have_ffmpeg=$(command -v ffmpeg >/dev/null && echo 1 || echo 0)
for i in $(seq "$tracks"); do
  wav="$work/orig/t$i.wav"
  if [ "$have_ffmpeg" = 1 ] && [ "$i" -le "${#packaged[@]}" ]; then
    # looped, so that a short track lasts TRACK_S too
    ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i "${packaged[$((i - 1))]}" -t "$track_s" -ac 2 -ar 44100 "$wav"
  else
    "$gen" gen "$wav" "$track_s" "$((i * 7))" music
  fi
  lame --quiet -q 5 "$wav" "$work/orig/t$i.mp3"
  rm -f "$wav"
done
"$gen" gen "$work/long.wav" 180 3 music
lame --quiet -q 5 "$work/long.wav" "$work/long.mp3"

# ---- fingerprint a 3-minute original
runs_of fingerprint bash -c "rm -f '$work/one.db' && '$cli' catalogue add --db '$work/one.db' '$work/long.mp3'"

# ---- peak memory of catalogue add and identify on a 12- and a 60-minute original: one tag-less encoding
# of the 3-minute audio, its frames repeated (identify finds it unmarked: status 4)
lame --quiet -q 5 -t "$work/long.wav" "$work/part.mp3"
for minutes in 12 60; do
  for i in $(seq $((minutes / 3))); do cat "$work/part.mp3"; done >"$work/long$minutes.mp3"
  measure "$work/memadd$minutes" "$cli" catalogue add --db "$work/mem$minutes.db" "$work/long$minutes.mp3"
  /usr/bin/time -f '%M' -o "$work/memid$minutes.gnutime" "$cli" identify --db "$work/mem$minutes.db" \
    "$work/long$minutes.mp3" >/dev/null 2>&1 || true
  tail -n 1 "$work/memid$minutes.gnutime" >"$work/memid$minutes.kb"
  rm -f "$work/long$minutes.mp3" "$work/mem$minutes.db"
done

# ---- batch
{
  echo "cover,output,watermark"
  for i in $(seq "$tracks"); do
    for r in $(seq 0 $((recipients - 1))); do
      echo "orig/t$i.mp3,out/t$i-${names[$r]},text:${names[$r]} <${names[$r],,}@example.com>"
    done
  done
} >"$work/manifest.csv"
rows=$((tracks * recipients))
head -n $((batch_rows + 1)) "$work/manifest.csv" >"$work/part.csv"
for j in 1 2; do
  for k in $(seq "$runs"); do
    rm -rf "$work/out"
    measure "$work/part$j.$k" "$cli" batch --jobs "$j" "$work/part.csv"
  done
  cat "$work/part$j".*.s | best >"$work/part$j.time"
done
rm -rf "$work/out"
measure "$work/batch" "$cli" batch --jobs 2 "$work/manifest.csv"
measure "$work/rerun" "$cli" batch --jobs 2 "$work/manifest.csv"

# ---- catalogue and suspects
measure "$work/add" "$cli" catalogue add --db "$work/cat.db" "$work/orig"
for i in $(seq "$tracks"); do
  r=$(((i - 1) % recipients))
  marked="$work/out/t$i-${names[$r]}.mp3"
  echo "$i ${names[$r]}" >>"$work/truth"
  lame --quiet -b 64 "$marked" "$work/suspects/re64-t$i.mp3"
  mpg123 -q -k 574 -n 1149 -w "$work/ex.wav" "$marked"
  lame --quiet -b 128 "$work/ex.wav" "$work/suspects/ex30-t$i.mp3"
  mpg123 -q -w "$work/dec.wav" "$marked"
  sox "$work/dec.wav" "$work/ed.wav" trim 20 10 && lame --quiet -b 128 "$work/ed.wav" "$work/suspects/ex10-t$i.mp3"
  for e in "speed095 speed 0.95" "speed105 speed 1.05" "tempo095 tempo 0.95" "tempo105 tempo 1.05" \
    "pitchm100 pitch -100" "pitchp100 pitch 100"; do
    read -r name effect amount <<<"$e"
    sox "$work/dec.wav" "$work/ed.wav" "$effect" "$amount" && lame --quiet -b 128 "$work/ed.wav" "$work/suspects/$name-t$i.mp3"
  done
done
"$gen" gen "$work/stranger.wav" 60 999 speech
lame --quiet -q 5 "$work/stranger.wav" "$work/suspects/stranger.mp3"

# score KIND JSONL: identified right / wrong / total, and the mean lookup and extraction times
score() {
  local kind="$1" file="$2"
  python3 - "$kind" "$file" "$work/truth" <<'PY'
import json, sys, os
kind, path, truth = sys.argv[1], sys.argv[2], sys.argv[3]
want = {}
for line in open(truth):
    i, name = line.split()
    want[f"{kind}-t{i}.mp3"] = (f"t{i}.mp3", name)
right = wrong = total = 0
lookup = extract = 0.0
for line in open(path):
    j = json.loads(line)
    base = os.path.basename(j["suspect"])
    if base not in want:
        continue
    total += 1
    lookup += j.get("lookup_ms", 0); extract += j.get("extract_ms", 0)
    if j["verdict"] != "identified":
        continue
    orig, name = want[base]
    if os.path.basename(j["original"]) == orig and (j.get("recipient") or "").startswith(name + " "):
        right += 1
    else:
        wrong += 1
print(f"{right} {wrong} {total} {lookup / max(total, 1):.1f} {extract / max(total, 1):.0f}")
PY
}
identify_all() { # JSONL-OUT: every suspect against the catalogue, one JSON line each
  "$cli" identify --json --db "$work/cat.db" "$work/suspects"/*.mp3 >"$1" 2>/dev/null || true
}
t0=$(now); identify_all "$work/id50.jsonl"; t1=$(now)
id50_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')

kinds=(re64 ex30 ex10 speed095 speed105 tempo095 tempo105 pitchm100 pitchp100)
declare -A desc=([re64]="64 kbit/s re-encode" [ex30]="30 s excerpt, 128 kbit/s" [ex10]="10 s excerpt"
  [speed095]="speed 0.95" [speed105]="speed 1.05" [tempo095]="tempo -5 %" [tempo105]="tempo +5 %"
  [pitchm100]="pitch -100 cents" [pitchp100]="pitch +100 cents")
report_scale() { # LABEL JSONL SECONDS
  for kind in "${kinds[@]}"; do
    read -r right wrong total lookup extract <<<"$(score "$kind" "$2")"
    printf 'identify     %6s originals, %-26s %3d/%d identified, %d wrong; mean lookup %6.1f ms, extraction %5s ms\n' \
      "$1" "${desc[$kind]}" "$right" "$total" "$wrong" "$lookup" "$extract"
  done
  local stranger
  stranger=$(python3 -c "import json,sys; [print(j['verdict']) for j in map(json.loads, open(sys.argv[1])) if j['suspect'].endswith('stranger.mp3')]" "$2")
  echo "identify     $1 originals: stranger (audio not in the catalogue): $stranger; all suspects $3 s"
}

echo "originals: $tracks x ${track_s} s (${#packaged[@]} packaged, the rest generated), $recipients recipients each: $rows copies"
printf 'fingerprint  one 3-minute original (catalogue add)  %6.3f s, CPU %.2f s  (target <= 0.5 s)\n' \
  "$(cat "$work/fingerprint.time")" "$(cat "$work/fingerprint.cputime")"
for minutes in 12 60; do
  printf 'memory       %2d-minute original: catalogue add peak %6.1f MB, identify peak %6.1f MB  (target <= 128)\n' \
    "$minutes" "$(mb "$(cat "$work/memadd$minutes.kb")")" "$(mb "$(cat "$work/memid$minutes.kb")")"
done
printf 'batch        %d rows --jobs 2  %6.1f s  (%.2f rows/s); rerun (all skipped) %.2f s\n' "$rows" \
  "$(cat "$work/batch.s")" "$(awk -v n="$rows" -v s="$(cat "$work/batch.s")" 'BEGIN { print n / s }')" "$(cat "$work/rerun.s")"
printf 'batch        %d rows --jobs 1  %6.1f s, --jobs 2 %6.1f s: speed-up %s (target >= 1.8)\n' "$batch_rows" \
  "$(cat "$work/part1.time")" "$(cat "$work/part2.time")" "$(ratio "$(cat "$work/part1.time")" "$(cat "$work/part2.time")")"
printf 'catalogue    add %d originals  %6.1f s\n' "$tracks" "$(cat "$work/add.s")"
report_scale "$tracks" "$work/id50.jsonl" "$id50_s"

have=$tracks
for n in $scales; do
  [ "$n" -gt "$have" ] || continue
  t0=$(now); "$tool" pad "$work/cat.db" "$((n - have))" "$track_s"; t1=$(now)
  echo "catalogue    padded to $n originals in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", b - a }') s"
  have=$n
  t0=$(now); identify_all "$work/id$n.jsonl"; t1=$(now)
  report_scale "$n" "$work/id$n.jsonl" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')"
  scan=""; [ "$n" -le 1000 ] || scan=noscan
  for kind in re64 ex10; do
    echo "lookup       $n originals, ${desc[$kind]}: $("$tool" lookup "$work/cat.db" "$work/suspects/$kind-t1.mp3" $scan)"
  done
  for kind in speed105 stranger; do
    f="$work/suspects/$kind-t1.mp3"; [ "$kind" = stranger ] && f="$work/suspects/stranger.mp3"
    echo "lookup       $n originals, $kind: $("$tool" grid "$work/cat.db" "$f")"
  done
  bytes=$(stat -c %s "$work/cat.db")
  keys=$(stat -c %s "$work/cat.db.keys" 2>/dev/null || echo 0)
  awk -v b="$bytes" -v k="$keys" -v n="$n" -v s="$track_s" 'BEGIN { printf "index        %d originals: %.1f MB on disk (catalogue %.1f, key file %.1f), %.2f MB per hour of audio (Olaf: about 1.8)\n", n, (b + k) / 1e6, b / 1e6, k / 1e6, (b + k) / 1e6 / (n * s / 3600) }'
done
