#!/usr/bin/env bash
# Whole-process time of `tavi-cli history --json` over a history of 10,000 stored messages, beside the sqlite3
# shell printing the same 200 rows of the same file as JSON. Uses hyperfine when it is installed
# (apt install hyperfine); otherwise times the runs itself and prints the median and the fastest.
#
#   bench/history_cli.sh [path/to/tavi-cli] [runs]      (defaults: build/src/app/cli/tavi-cli, 30)
set -euo pipefail

cli=${1:-build/src/app/cli/tavi-cli}
runs=${2:-30}
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (apt install sqlite3)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The portable data root is "userdata" beside the executable, so the copy gets a history of its own.
cp "$cli" "$work/tavi-cli"
"$work/tavi-cli" settings >/dev/null
db="$work/userdata/tavi.db"

sqlite3 "$db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO messages (id, role, content, created_at, reasoning, images, tool_calls, tool_call_id, tool_name,
                      origin, seq)
SELECT printf('msg_bench_%05d', i), CASE i % 2 WHEN 1 THEN 'user' ELSE 'assistant' END,
       printf('第 %d 条消息：今天天气不错，我们聊聊咖啡和早上的安排。', i) || hex(randomblob(60)),
       1700000000000 + i, CASE i % 2 WHEN 0 THEN '先想一想用户要什么。' END, '[]', NULL, NULL, NULL, 'chat', i
FROM n;
SQL

query="SELECT id, role, content, created_at, reasoning, images, tool_calls, tool_call_id, tool_name, origin
       FROM messages ORDER BY seq DESC, id DESC LIMIT 200"
tavi=("$work/tavi-cli" history --json)
shell=(sqlite3 -json "$db" "$query")

[ "$("${tavi[@]}" | wc -l)" -eq 200 ] || { echo "tavi-cli did not print 200 rows" >&2; exit 1; }

if command -v hyperfine >/dev/null; then
    hyperfine --warmup 3 --runs "$runs" --output=null \
        --command-name "tavi-cli history --json" "$(printf '%q ' "${tavi[@]}")" \
        --command-name "sqlite3 -json (same 200 rows)" "$(printf '%q ' "${shell[@]}")"
    exit 0
fi

# Median and fastest wall time of `runs` runs, in milliseconds.
measure() {
    local times=() start end
    for _ in 1 2 3; do "$@" >/dev/null; done
    for ((k = 0; k < runs; k++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
        printf "median %.1f ms, fastest %.1f ms", t[int((NR + 1) / 2)] / 1000, t[1] / 1000 }'
}

tavi_time=$(measure "${tavi[@]}")
shell_time=$(measure "${shell[@]}")
echo "10,000 stored messages, 200 printed, $runs runs each (wall time of the whole process):"
echo "  tavi-cli history --json       $tavi_time"
echo "  sqlite3 -json, same 200 rows  $shell_time"
