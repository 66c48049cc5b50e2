#!/usr/bin/env bash
# Installs the dependencies, builds Sonavell and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset default > /dev/null
cmake --build --preset default -j "$(nproc)" --target sonavell sonavell-cli
exec ./build/sonavell
