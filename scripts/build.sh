#!/usr/bin/env bash
# Configures and builds Tavi in ./build (Ninja, RelWithDebInfo). ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVI_JOBS:-$(nproc)}
if [ ! -f build/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
cmake --build build -j "$jobs"
