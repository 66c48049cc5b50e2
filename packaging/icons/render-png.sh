#!/usr/bin/env bash
# Renders the committed PNG icons from sonavell.svg (rsvg-convert, Debian's librsvg2-bin). Run it after
# changing the SVG and commit the results; the build does not render them.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" sonavell.svg -o "sonavell-$size.png"
done
