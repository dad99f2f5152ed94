#!/usr/bin/env bash
# Fails when any C++ file differs from the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                       'bench/*.cpp' 'bench/*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit 0
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/tavi-format.log; then
  grep -E '^[^ ].*: (error|warning)' /tmp/tavi-format.log | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "format check failed: run clang-format -i on the files above"
  exit 1
fi
echo "format check passed (${#files[@]} files)"
