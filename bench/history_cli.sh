#!/usr/bin/env bash
# Whole-process cost of `tavi-cli history --json` over a history of 10,000 stored messages, beside the sqlite3
# shell printing the same 200 rows of the same file as JSON, and beside `tavi-cli --help`, which starts the
# same executable and exits without opening anything: the difference between the two tavi-cli rows is the
# history's own work, the rest is process start (loading the shared libraries). Prints the median wall time
# and the median CPU time (user + system) of each; CPU time is the steadier figure on a busy machine.
#
#   bench/history_cli.sh [path/to/tavi-cli] [runs]      (defaults: build/src/app/cli/tavi-cli, 30)
set -euo pipefail

cli=${1:-build/src/app/cli/tavi-cli}
runs=${2:-30}
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (apt install sqlite3)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The portable data root is "userdata" beside the executable, so the copy gets a history of its own. The
# first run creates the file (history needs no credential store, so no desktop session either).
cp "$cli" "$work/tavi-cli"
"$work/tavi-cli" history --json >/dev/null 2>&1
db="$work/userdata/tavi.db"

sqlite3 "$db" <<'SQL'
INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('conv_bench', '咖啡', 1700000000001, 1700000010000);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO messages (id, role, content, created_at, reasoning, images, tool_calls, tool_call_id, tool_name,
                      origin, seq, conversation_id)
SELECT printf('msg_bench_%05d', i), CASE i % 2 WHEN 1 THEN 'user' ELSE 'assistant' END,
       printf('第 %d 条消息：今天天气不错，我们聊聊咖啡和早上的安排。', i) || hex(randomblob(60)),
       1700000000000 + i, CASE i % 2 WHEN 0 THEN '先想一想用户要什么。' END, '[]', NULL, NULL, NULL, 'chat', i, 'conv_bench'
FROM n;
SQL

query="SELECT id, role, content, created_at, reasoning, images, tool_calls, tool_call_id, tool_name, origin
       FROM messages WHERE conversation_id = 'conv_bench' ORDER BY seq DESC, id DESC LIMIT 200"
tavi=("$work/tavi-cli" history --json)
start_only=("$work/tavi-cli" --help)
shell=(sqlite3 -json "$db" "$query")

[ "$("${tavi[@]}" 2>/dev/null | wc -l)" -eq 200 ] || { echo "tavi-cli did not print 200 rows" >&2; exit 1; }

# "wall_ms cpu_ms": medians over `runs` runs after three warm-up runs.
measure() {
    local walls=() cpus=() t real user sys
    for _ in 1 2 3; do "$@" >/dev/null 2>&1; done
    local TIMEFORMAT='%3R %3U %3S'
    for ((k = 0; k < runs; k++)); do
        t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
        read -r real user sys <<<"$t"
        walls+=("$real")
        cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')")
    done
    local wall cpu
    wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] * 1000 }')
    cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] * 1000 }')
    echo "$wall $cpu"
}

read -r tavi_wall tavi_cpu <<<"$(measure "${tavi[@]}")"
read -r start_wall start_cpu <<<"$(measure "${start_only[@]}")"
read -r shell_wall shell_cpu <<<"$(measure "${shell[@]}")"
row() {
    awk -v name="$1" -v w="$2" -v c="$3" -v sw="$shell_wall" -v sc="$shell_cpu" 'BEGIN {
        printf "  %-34s %8.1f ms %6.1fx %8.1f ms %6.1fx\n", name, w, w / sw, c, c / sc }'
}
echo "10,000 stored messages, 200 printed; medians of $runs runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-34s %11s %7s %11s %7s\n' "" "wall" "" "cpu" ""
row "tavi-cli history --json" "$tavi_wall" "$tavi_cpu"
row "tavi-cli --help (start and exit)" "$start_wall" "$start_cpu"
row "sqlite3 -json, same 200 rows" "$shell_wall" "$shell_cpu"
echo "  (x = times the sqlite3 shell's figure)"
