#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, ui) the way CI does; then builds everything again
# with clang under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and runs the same suite there,
# plus each fuzz target for a short while (label "fuzz"). TAVI_TEST_SANITIZERS=0 skips that second half.
# Arguments go to both ctest runs (e.g. -R chat, -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/check-format.sh
(cd build && ../scripts/with-session.sh ctest --output-on-failure --no-tests=error -j "${TAVI_TEST_JOBS:-2}" "$@")
if [ "${TAVI_TEST_SANITIZERS:-1}" != 0 ]; then
  bash scripts/build-sanitize.sh
  cd build-asan
  exec ../scripts/with-session.sh ctest --output-on-failure --no-tests=error -j "${TAVI_TEST_JOBS:-2}" "$@"
fi
