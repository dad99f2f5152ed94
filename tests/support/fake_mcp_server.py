#!/usr/bin/env python3
"""A small MCP server over stdio for the client's error paths.

Every message it receives is appended (one JSON line) to the file named by FAKE_MCP_LOG, so a test can see
what the client sent. FAKE_MCP_VERSION sets the protocol version it answers with.

Tools: echo (text back), slow (answers after "ms" unless cancelled), die (exits with status 3 mid-call),
garble (writes a line that is not JSON), stray (first answers an id nobody asked for, then the call),
fail (isError), image (an image and a text), ping_first (pings the client and answers once it replied),
change (announces tools/list_changed; the next list has "added" too). tools/list is served in pages of two.
"""

import json
import os
import sys
import threading

lock = threading.Lock()
log_path = os.environ.get("FAKE_MCP_LOG")
version = os.environ.get("FAKE_MCP_VERSION", "2025-06-18")
cancelled = set()
changed = False
waiting_ping = {}

TOOLS = ["echo", "slow", "die", "garble", "stray", "fail", "image", "ping_first", "change"]


def out(message):
    with lock:
        sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def log(message):
    if log_path:
        with lock, open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(message, ensure_ascii=False) + "\n")


def result(mid, value):
    out({"jsonrpc": "2.0", "id": mid, "result": value})


def text(t, error=False):
    value = {"content": [{"type": "text", "text": t}]}
    if error:
        value["isError"] = True
    return value


def tool_entry(name):
    return {
        "name": name,
        "description": "fake " + name,
        "inputSchema": {"type": "object", "properties": {"message": {"type": "string"}, "ms": {"type": "integer"}}},
    }


def call(mid, name, args):
    global changed
    if name == "echo":
        result(mid, text("echo: " + str(args.get("message", ""))))
    elif name == "slow":
        def later():
            if mid not in cancelled:
                result(mid, text("slow done"))
        threading.Timer(args.get("ms", 1000) / 1000.0, later).start()
    elif name == "die":
        sys.stderr.write("fake server: dying on purpose\n")
        sys.stderr.flush()
        os._exit(3)
    elif name == "garble":
        with lock:
            sys.stdout.write("this is not json\n")
            sys.stdout.flush()
    elif name == "stray":
        result(987654, text("nobody asked"))
        result(mid, text("stray done"))
    elif name == "fail":
        result(mid, text("it broke", error=True))
    elif name == "image":
        result(mid, {"content": [{"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"},
                                 {"type": "text", "text": "a picture"}]})
    elif name == "ping_first":
        waiting_ping["ping-1"] = mid
        out({"jsonrpc": "2.0", "id": "ping-1", "method": "ping"})
    elif name == "change":
        changed = True
        out({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        result(mid, text("changed"))
    else:
        out({"jsonrpc": "2.0", "id": mid, "error": {"code": -32602, "message": "unknown tool " + name}})


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json.loads(line)
        log(message)
        method = message.get("method")
        mid = message.get("id")
        if method is None:
            # An answer of the client (to our ping).
            if mid in waiting_ping:
                result(waiting_ping.pop(mid), text("pinged"))
            continue
        params = message.get("params") or {}
        if method == "initialize":
            result(mid, {"protocolVersion": version, "capabilities": {"tools": {"listChanged": True}},
                         "serverInfo": {"name": "fake", "version": "1.0"}})
        elif method == "tools/list":
            names = TOOLS + (["added"] if changed else [])
            start = int(params.get("cursor", "0"))
            page = names[start:start + 2]
            value = {"tools": [tool_entry(n) for n in page]}
            if start + 2 < len(names):
                value["nextCursor"] = str(start + 2)
            result(mid, value)
        elif method == "tools/call":
            call(mid, params.get("name"), params.get("arguments") or {})
        elif method == "notifications/cancelled":
            cancelled.add(params.get("requestId"))
        elif method == "ping":
            result(mid, {})
        elif mid is not None:
            out({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "Method not found"}})


main()
