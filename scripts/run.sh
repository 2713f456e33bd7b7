#!/usr/bin/env bash
# Installs what is needed, builds Corvanta and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
if [ -f ui/package.json ]; then
  (cd ui && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ ! -x build/corvanta ]; then
  echo "Corvanta is built (libraries and tests); the desktop window is not part of this build yet."
  exit 0
fi
exec build/corvanta "$@"
