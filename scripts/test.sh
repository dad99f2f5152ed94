#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, ui) the way CI does; then builds the fuzz targets with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and runs each for a short while
# (label "fuzz"). TAVI_TEST_SANITIZERS=0 skips that second half.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/check-format.sh
(cd build && ../scripts/with-session.sh ctest --output-on-failure --no-tests=error -j "${TAVI_TEST_JOBS:-2}" "$@")
if [ "${TAVI_TEST_SANITIZERS:-1}" != 0 ]; then
  mapfile -t fuzzers < <(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
  bash scripts/build-sanitize.sh "${fuzzers[@]}"
  cd build-asan
  exec ctest --output-on-failure --no-tests=error -j "${TAVI_TEST_JOBS:-2}" -L fuzz
fi
