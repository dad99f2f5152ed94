#!/usr/bin/env bash
# Configures and builds Tavi in ./build (Ninja, RelWithDebInfo). ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVI_JOBS:-$(nproc)}
if [ ! -f build/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # With this sloppiness ccache also caches the files that use a precompiled header.
    cc="env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cc" -DCMAKE_CXX_COMPILER_LAUNCHER="$cc")
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
cmake --build build -j "$jobs"
