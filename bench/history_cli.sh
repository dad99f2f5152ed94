#!/usr/bin/env bash
# Whole-process cost of `tavi-cli history --json` over a history of 10,000 stored messages, beside the sqlite3
# shell printing the same 200 rows of the same file as JSON. tavi-cli runs the storage commands itself and
# loads no more than Qt Core and SQLite; the same command run by tavi-cli-full (the whole program, which also
# loads what chats need: the network, the key store, WebSockets) shows what that costs. Prints the median wall
# time and the median CPU time (user + system) of each; CPU time is the steadier figure on a busy machine.
#
#   bench/history_cli.sh [path/to/tavi-cli] [runs]      (defaults: build/src/app/cli/tavi-cli, 30;
#                                                        tavi-cli-full is taken from the same folder)
set -euo pipefail

cli=${1:-build/src/app/cli/tavi-cli}
runs=${2:-30}
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (apt install sqlite3)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The portable data root is "userdata" beside the executable, so the copy gets a history of its own. The
# first run creates the file (history needs no credential store, so no desktop session either).
cp "$cli" "$work/tavi-cli"
cp "$(dirname "$cli")/tavi-cli-full" "$work/tavi-cli-full"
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
whole=("$work/tavi-cli-full" history --json)
shell=(sqlite3 -json "$db" "$query")

[ "$("${tavi[@]}" 2>/dev/null | wc -l)" -eq 200 ] || { echo "tavi-cli did not print 200 rows" >&2; exit 1; }

# The shell times to the millisecond, about what one run takes, so each sample is a batch of `batch` runs
# divided by `batch`; the three commands' batches take turns, so a machine that slows down or speeds up
# meanwhile weighs on all three alike. Each figure is the median over `runs` / `batch` samples.
batch=10
rounds=$(((runs + batch - 1) / batch))
declare -A walls cpus
sample() { # name command...
    local name=$1 t real user sys
    shift
    local TIMEFORMAT='%3R %3U %3S'
    t=$({ time for ((i = 0; i < batch; i++)); do "$@" >/dev/null 2>&1; done; } 2>&1)
    read -r real user sys <<<"$t"
    walls[$name]+="$(awk -v r="$real" -v b="$batch" 'BEGIN { printf "%.4f", r / b }') "
    cpus[$name]+="$(awk -v u="$user" -v s="$sys" -v b="$batch" 'BEGIN { printf "%.4f", (u + s) / b }') "
}
median_ms() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] * 1000 }'; }

for _ in 1 2 3; do "${tavi[@]}" >/dev/null 2>&1; "${whole[@]}" >/dev/null 2>&1; "${shell[@]}" >/dev/null 2>&1; done
for ((k = 0; k < rounds; k++)); do
    sample tavi "${tavi[@]}"
    sample whole "${whole[@]}"
    sample shell "${shell[@]}"
done
shell_wall=$(median_ms "${walls[shell]}")
shell_cpu=$(median_ms "${cpus[shell]}")
row() { # label name
    awk -v name="$1" -v w="$(median_ms "${walls[$2]}")" -v c="$(median_ms "${cpus[$2]}")" -v sw="$shell_wall" \
        -v sc="$shell_cpu" 'BEGIN { printf "  %-34s %8.2f ms %6.2fx %8.2f ms %6.2fx\n", name, w, w / sw, c, c / sc }'
}
echo "10,000 stored messages, 200 printed; medians of $rounds batches of $batch runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-34s %11s %7s %11s %7s\n' "" "wall" "" "cpu" ""
row "tavi-cli history --json" tavi
row "tavi-cli-full history --json" whole
row "sqlite3 -json, same 200 rows" shell
echo "  (x = times the sqlite3 shell's figure)"
