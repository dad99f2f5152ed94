#!/usr/bin/env bash
# Configures and builds the sanitizer build in ./build-asan: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer on every target, and the libFuzzer targets (tests/fuzz).
# Usage: scripts/build-sanitize.sh [TARGET...]   (no target: everything)
# Extra configure options go in TAVI_SANITIZE_CMAKE_ARGS (read when build-asan is first configured). ccache is
# used when it is installed.
#
# -O0 keeps the cold build short (the code is mostly Qt-bound at run time); the parsers the fuzzers drive, and
# the fuzz targets, are built with -O1.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVI_JOBS:-$(nproc)}
if [ ! -f build-asan/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # As in build.sh: with this sloppiness ccache also caches the files that use a precompiled header.
    cc="env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cc" -DCMAKE_CXX_COMPILER_LAUNCHER="$cc")
  fi
  # shellcheck disable=SC2086
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -gline-tables-only -DNDEBUG" \
    -DTAVI_SANITIZE=address,undefined -DTAVI_BUILD_BENCH=OFF "${launcher[@]}" ${TAVI_SANITIZE_CMAKE_ARGS:-}
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build-asan -j "$jobs" "${targets[@]}"
