#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake --preset default -DSONAVELL_WERROR=$werror > /dev/null
cmake --build --preset default -j "$(nproc)"
# GUI tests run offscreen; playback tests never need a sound card.
export QT_QPA_PLATFORM=offscreen
ctest --preset default -j "$(nproc)"
