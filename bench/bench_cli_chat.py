#!/usr/bin/env python3
"""Whole-process cost of `tavi-cli chat --json` on a long reply of small pieces, beside curl reading the
same bytes.

A local HTTP server (a thread of this script) answers with a 16 MB event stream of OpenAI-shaped deltas of a
few characters each. Measured, as the CPU time (user + system) of the child process alone:
  - curl reading the stream to /dev/null;
  - tavi-cli chat --json on a one-piece reply: its start-up and shut-down;
  - tavi-cli chat --json on the 16 MB reply, its output drained through a pipe.
The figure that counts is tavi-cli's CPU on the long reply minus its start-up, as a multiple of curl's.

Several tavi-cli builds may be given; each is measured in the same run (before and after a change).

Usage (the key store needs a session):
    scripts/with-session.sh python3 bench/bench_cli_chat.py build/src/app/cli/tavi-cli [other/tavi-cli ...]
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

BODY_BYTES = 16 * 1000 * 1000
ROUNDS = 3
WORDS = ["好的，", "我来", "看看", " the weather ", "今天", "挺不错", "。", " let's go ", "\n", "其实"]


def event(delta, finish=None):
    payload = {
        "id": "chatcmpl-Dx0Xq5Xx9rHB2ehcHZCRDsnuymUXc",
        "object": "chat.completion.chunk",
        "created": 1782955818,
        "model": "gpt-4o-mini-2024-07-18",
        "system_fingerprint": "fp_d0469e1700",
        "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}],
    }
    return b"data: " + json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode() + b"\n\n"


def make_body(total):
    parts = [event({"role": "assistant", "content": ""})]
    size = len(parts[0])
    i = 0
    while size < total:
        e = event({"content": WORDS[i % len(WORDS)]})
        parts.append(e)
        size += len(e)
        i += 1
    parts.append(event({}, "stop"))
    parts.append(b"data: [DONE]\n\n")
    return b"".join(parts), i


BODIES = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        body = BODIES.get(self.path.split("/")[1])
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        view = memoryview(body)
        for at in range(0, len(body), 64 * 1024):
            self.wfile.write(view[at:at + 64 * 1024])

    def log_message(self, *args):
        pass


def cpu_of(args, env=None, stdin=None):
    """Runs a child to its end, draining its standard output; returns (exit status, user+system seconds,
    output bytes)."""
    child = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    if stdin is not None:
        child.stdin.write(stdin)
    child.stdin.close()
    total = 0
    while True:
        chunk = child.stdout.read(64 * 1024)
        if not chunk:
            break
        total += len(chunk)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_utime + usage.ru_stime, total


class CliHome:
    def __init__(self, exe, port):
        self.dir = tempfile.mkdtemp(prefix="tavi-bench-")
        os.makedirs(os.path.join(self.dir, "bin"))
        os.makedirs(os.path.join(self.dir, "home"))
        self.exe = os.path.join(self.dir, "bin", "tavi-cli")
        shutil.copy2(exe, self.exe)
        # The whole program the front hands chats to, when the build has one.
        whole = os.path.join(os.path.dirname(exe), "tavi-cli-full")
        if os.path.exists(whole):
            shutil.copy2(whole, os.path.join(self.dir, "bin", "tavi-cli-full"))
        self.env = dict(os.environ)
        home = os.path.join(self.dir, "home")
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), TMPDIR=home,
                        PATH="/nonexistent")  # no browser: these turns need none
        self.port = port
        self.run("set", "provider", "custom")
        self.run("set", "model", "bench-model")
        self.run("key", "set", stdin=b"sk-bench\n")

    def run(self, *args, stdin=None):
        code, cpu, _ = cpu_of([self.exe, *args], env=self.env, stdin=stdin)
        if code != 0:
            sys.exit(f"tavi-cli {' '.join(args)} failed with {code}")
        return cpu

    def chat(self, body_name):
        self.run("clear")
        self.run("set", "base-url", f"http://127.0.0.1:{self.port}/{body_name}/v1")
        code, cpu, out = cpu_of([self.exe, "chat", "--json", "讲个长故事"], env=self.env)
        if code != 0:
            sys.exit(f"tavi-cli chat failed with {code}")
        return cpu, out

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    exes = sys.argv[1:]
    if not exes:
        sys.exit(__doc__)
    BODIES["big"], pieces = make_body(BODY_BYTES)
    BODIES["small"], _ = make_body(1)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    print(f"reply: {len(BODIES['big']) / 1e6:.1f} MB, {pieces} text pieces")

    url = f"http://127.0.0.1:{port}/big/v1/chat/completions"
    curl = min(cpu_of(["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
                       "-d", "{}", url])[1] for _ in range(ROUNDS))
    print(f"curl: {curl:.3f} s cpu")
    for exe in exes:
        home = CliHome(exe, port)
        try:
            start = min(home.chat("small")[0] for _ in range(ROUNDS))
            runs = [home.chat("big") for _ in range(ROUNDS)]
            long = min(cpu for cpu, _ in runs)
            print(f"{exe}: start-up {start:.3f} s, long reply {long:.3f} s cpu ({runs[0][1] / 1e6:.1f} MB out); "
                  f"minus start-up {long - start:.3f} s = {(long - start) / curl:.1f}x curl")
        finally:
            home.close()
    server.shutdown()


if __name__ == "__main__":
    main()
