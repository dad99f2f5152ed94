#!/usr/bin/env bash
# Runs one fuzz target for longer than the test run does (30 s each).
# Usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]     e.g. scripts/fuzz.sh fuzz_markdown_inline 3600
# SECONDS defaults to 600. The targets are the tests/fuzz/fuzz_*.cpp files; `-jobs=2 -workers=2` runs two at once.
# New inputs collect in build-asan/tests/fuzz/work/TARGET/corpus and are read again by the next run; an input that
# breaks something is written next to it (crash-*, leak-*, timeout-*, oom-*). Replay one with
#   build-asan/tests/fuzz/TARGET build-asan/tests/fuzz/work/TARGET/crash-…
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-600}
shift $(( $# < 2 ? $# : 2 ))
bash scripts/build-sanitize.sh "$target"
supp=$PWD/tests/sanitizers
export ASAN_OPTIONS=halt_on_error=1:detect_stack_use_after_return=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
exec tests/fuzz/run-fuzzer.sh "build-asan/tests/fuzz/$target" "$seconds" build-asan/tests/fuzz/work "$@"
