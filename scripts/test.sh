#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, ui) the way CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/check-format.sh
cd build
exec ../scripts/with-session.sh ctest --output-on-failure --no-tests=error -j "${TAVI_TEST_JOBS:-2}" "$@"
