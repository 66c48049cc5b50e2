#!/usr/bin/env bash
# Installs everything Sonavell needs to build, run and test, from Debian's packages only.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

packages=(
  cmake g++ pkg-config ninja-build
  # the windows' message catalogues are compiled at build time (Qt6 LinguistTools: lrelease, lupdate)
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools libmpg123-dev libmp3lame-dev libsndfile1-dev libsdl2-dev libtag1-dev
  # found copies and masters in any format FFmpeg reads
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libgtest-dev libcli11-dev nlohmann-json3-dev
  # tests and tools: a virtual display for screenshots, the reference codecs and sox (the edits) for the
  # benchmarks, clang for the fuzz targets and sanitizer builds, clang-format for CI's format check
  xvfb xauth mpg123 lame ffmpeg sox time clang libclang-rt-dev clang-format
  # robust mode: transforms, least squares, resampling, CRC-32, Viterbi
  libfftw3-dev libeigen3-dev libsoxr-dev zlib1g-dev libfec-dev
  # the catalogue: fingerprints and the index file (the leak report hashes with libavutil, above)
  libchromaprint-dev libsqlite3-dev
  # the install test's validators, and what cpack needs for the .deb's library dependencies
  desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
