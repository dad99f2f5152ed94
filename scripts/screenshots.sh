#!/usr/bin/env bash
# Builds Tavi and writes screenshots of the window's states (both palettes, 1280 and 820 wide) to
# build/screenshots (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec scripts/with-session.sh /usr/bin/python3 scripts/screenshots.py build "${1:-build/screenshots}"
