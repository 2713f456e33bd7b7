#!/bin/sh
# Draws the application icon in every hicolor size from the front end's mark
# (ui/scripts/icons.ts) into data/icons/. Run it again when the mark changes
# and commit the PNG files; the build itself needs no Node.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../ui"
for size in 16 24 32 48 64 128 256; do
  npx --no-install tsx scripts/icons.ts "$size" "$here/icons/hicolor/${size}x${size}/apps/corvanta.png"
done
