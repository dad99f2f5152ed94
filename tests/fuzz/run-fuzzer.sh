#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on its seed corpus and dictionary.
# Usage: run-fuzzer.sh TARGET SECONDS WORKDIR [more libFuzzer options...]
# New inputs go to WORKDIR/<target>/corpus (the seeds under tests/fuzz are only read); an input that breaks
# something is written to WORKDIR/<target>/ as crash-*, leak-*, timeout-* or oom-*, and the run fails.
set -euo pipefail
target=$1
seconds=$2
work=$3
shift 3
name=$(basename "$target")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/$name/corpus"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$work/$name/")
if [ -f "$here/dict/$name.dict" ]; then
  options+=(-dict="$here/dict/$name.dict")
fi
exec "$target" "${options[@]}" "$@" "$work/$name/corpus" "$here/corpus/$name"
