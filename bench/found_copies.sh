# shellcheck shell=bash
# Found copies as sites serve them, made by ffmpeg from any audio file: the columns the robust and blind
# benchmarks add to their tables and the formats the codec benchmark times.
#   found_copy NAME IN OUT_BASE   writes OUT_BASE.EXT and prints its path
# shellcheck disable=SC2034  # read by the scripts that source this file
found_copy_names=(m4a-aac96 ogg-opus48 ogg-vorbisq2 mp4-aac mkv-opus webm-vorbis)
found_copy() {
  local name="$1" in="$2" base="$3" out
  local pic=(-f lavfi -i color=c=black:s=64x48:r=5)
  case "$name" in
    m4a-aac96) out="$base.m4a"; ffmpeg -nostdin -v error -y -i "$in" -c:a aac -b:a 96k "$out" ;;
    ogg-opus48) out="$base.opus"; ffmpeg -nostdin -v error -y -i "$in" -c:a libopus -b:a 48k "$out" ;;
    ogg-vorbisq2) out="$base.ogg"; ffmpeg -nostdin -v error -y -i "$in" -c:a libvorbis -q:a 2 "$out" ;;
    mp4-aac) out="$base.mp4"
      ffmpeg -nostdin -v error -y "${pic[@]}" -i "$in" -map 0:v -map 1:a -c:v mpeg4 -c:a aac -b:a 128k -shortest "$out" ;;
    mkv-opus) out="$base.mkv"
      ffmpeg -nostdin -v error -y "${pic[@]}" -i "$in" -map 0:v -map 1:a -c:v mpeg4 -c:a libopus -b:a 64k -shortest "$out" ;;
    webm-vorbis) out="$base.webm"
      ffmpeg -nostdin -v error -y "${pic[@]}" -i "$in" -map 0:v -map 1:a -c:v libvpx -deadline realtime -c:a libvorbis -q:a 2 \
        -shortest "$out" ;;
    *) echo "found_copy: unknown format $name" >&2; return 1 ;;
  esac
  echo "$out"
}
