#!/usr/bin/env bash
# Sets up the machine, builds, starts a local reflection server on port 2960 when nothing
# listens there, and starts Kelvara connected to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x "$BUILD_DIR/narwend" ]; then
  if ! (exec 3<>/dev/tcp/127.0.0.1/2960) 2>/dev/null; then
    "$BUILD_DIR/narwend" --port 2960 &
    sleep 0.5
  fi
fi
if [ -x "$BUILD_DIR/Kelvara" ]; then
  exec "$BUILD_DIR/Kelvara" "$@"
fi
echo "Kelvara is not built yet; the library, its tests and narwend are."
