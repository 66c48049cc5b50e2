# shellcheck shell=bash
# The attacks of the blind benchmarks (bench/blind_bench.sh, bench/blind_both.sh): one function each takes a
# WAVE file to an attacked WAVE file. Needs sox, lame, mpg123, ffmpeg and opusenc.
noise() { # IN OUT SNR_DB: white noise at SNR_DB below the signal's RMS
  local rms v
  rms=$(sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  v=$(awk -v r="$rms" -v s="$3" 'BEGIN { printf "%.6f", r * 10 ^ (-s / 20) * sqrt(3) }')
  sox "$1" -p synth whitenoise vol "$v" | sox -m -v 1 "$1" -v 1 - "$2"
}
attack() { # NAME IN.wav OUT.wav CLIP
  local a="$1" in="$2" out="$3" c="$4"
  case "$a" in
    none) cp "$in" "$out" ;;
    tempo*|pitch*|rbtempo*|rbpitch*|speed0.9|speed1.1) scale_attack "$a" "$in" "$out" ;;
    mp3-128k) lame --quiet -b 128 "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3" ;;
    mp3-64k) lame --quiet -b 64 "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3" ;;
    mp3-V5) lame --quiet -V 5 "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3" ;;
    mp3-32k) lame --quiet -b 32 "$in" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3" ;;
    48k) sox "$in" -r 48000 "$out" ;;
    trim) sox "$in" "$out" trim "$(awk -v c="$c" 'BEGIN { srand(c * 17); printf "%.3f", 0.37 + rand() * 6.63 }')" 45 ;;
    vol0.5) sox -v 0.5 "$in" "$out" ;;
    mono) sox "$in" -c 1 "$out" ;;
    noise30) noise "$in" "$out" 30 ;;
    noise20) noise "$in" "$out" 20 ;;
    speed1.01) sox "$in" "$out" speed 1.01 ;;
    speed0.85) sox "$in" "$out" speed 0.85 ;;
    speed1.2) sox "$in" "$out" speed 1.2 ;;
    aac64) ffmpeg -nostdin -loglevel error -y -i "$in" -c:a aac -b:a 64k "$out.m4a" && ffmpeg -nostdin -loglevel error -y -i "$out.m4a" "$out" ;;
    opus64) opusenc --quiet --bitrate 64 "$in" "$out.opus" && ffmpeg -nostdin -loglevel error -y -i "$out.opus" -ar 48000 "$out" ;;
    lp5k) sox "$in" "$out" sinc -5000 ;;
    cut20) sox "$in" "$out" trim 20.3 20 ;;
    cut10) sox "$in" "$out" trim 25.1 10 ;;
    speed1.02) sox "$in" "$out" speed 1.02 ;;
    speed0.98) sox "$in" "$out" speed 0.98 ;;
    speed1.005) sox "$in" "$out" speed 1.005 ;;
    hp300) sox "$in" "$out" highpass 300 ;;
    bass6) sox -G "$in" "$out" bass +6 ;;
    mix12) mix_music "$in" "$out" 12 "$c" ;;
    mix20) mix_music "$in" "$out" 20 "$c" ;;
    pink20) pink_noise "$in" "$out" 20 ;;
    cut10mid) local half; half=$(soxi -D "$in" | awk '{ printf "%.3f", $1 / 2 }')
      sox "$in" "$out.a.wav" trim 0 "$(awk -v h="$half" 'BEGIN { print h - 5 }')"
      sox "$in" "$out.b.wav" trim "$(awk -v h="$half" 'BEGIN { print h + 5 }')"
      sox "$out.a.wav" "$out.b.wav" "$out" && rm -f "$out.a.wav" "$out.b.wav" ;;
  esac
}
# Tempo changes (pitch kept), pitch shifts (tempo kept) and speed changes, each then MP3 128k as a re-upload
# is: tempoF / pitch+-C (sox tempo, sox pitch in cents), rbtempoF / rbpitch+-C (rubberband -T, -p in
# semitones), speed0.9 / speed1.1 (sox speed).
scale_attack() { # NAME IN.wav OUT.wav
  local a="$1" in="$2" out="$3"
  case "$a" in
    rbtempo*) rubberband -q -T "${a#rbtempo}" "$in" "$out.e.wav" >/dev/null 2>&1 ;;
    rbpitch*) rubberband -q -p "$(awk -v c="${a#rbpitch}" 'BEGIN { print c / 100 }')" "$in" "$out.e.wav" >/dev/null 2>&1 ;;
    tempo*) sox "$in" "$out.e.wav" tempo "${a#tempo}" ;;
    pitch*) sox "$in" "$out.e.wav" pitch "${a#pitch}" ;;
    speed*) sox "$in" "$out.e.wav" speed "${a#speed}" ;;
  esac
  lame --quiet -b 128 "$out.e.wav" "$out.mp3" && mpg123 -q -w "$out" "$out.mp3" && rm -f "$out.e.wav" "$out.mp3"
}
# Other sound on top, then the 128 kbit/s MP3 of a re-upload. The music mixed in is another packaged track
# (the caller's `music` array; never the clip's own), at DB below the signal's RMS; pink noise the same
# way. The sum is normalised to -1 dBFS, a volume change the mark ignores, so nothing clips.
rms_of() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
overlay() { # IN OUT OTHER.wav DB
  local v
  v=$(awk -v a="$(rms_of "$1")" -v b="$(rms_of "$3")" -v d="$4" 'BEGIN { printf "%.6f", a / b * 10 ^ (-d / 20) }')
  sox -m -v 1 "$1" -v "$v" "$3" "$2.sum.wav" gain -n -1
  lame --quiet -b 128 "$2.sum.wav" "$2.mp3" && mpg123 -q -w "$2" "$2.mp3"
  rm -f "$2.sum.wav" "$3"
}
mix_music() { # IN OUT DB CLIP
  local m="${music[$(( ($4 * 3 + 17) % ${#music[@]} ))]}"
  sox -q "$m" -r "$(soxi -r "$1")" -c "$(soxi -c "$1")" "$2.other.wav" repeat 4 trim 30 "$(soxi -D "$1")"
  overlay "$1" "$2" "$2.other.wav" "$3"
}
pink_noise() { # IN OUT SNR_DB
  sox -n -r "$(soxi -r "$1")" -c "$(soxi -c "$1")" "$2.pink.wav" synth "$(soxi -D "$1")" pinknoise
  overlay "$1" "$2" "$2.pink.wav" "$3"
}
