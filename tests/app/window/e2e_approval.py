#!/usr/bin/env python3
"""A tool of an MCP server in the real tavi window, on an Xvfb display, driven through the accessibility tree:
the server of mcp.json shows as connected on the "工具" page; a reply that calls its tool stops at the approval
card (the server hears nothing meanwhile); "拒绝" answers the model with the refusal, "允许一次" runs the call
on the server, "总是允许" stores the policy and the next call runs unasked; and the stop button ends a turn
that waits at the card without running anything.

Usage: e2e_approval.py TAVI TAVI_CLI FAKE_MCP_SERVER   (run inside scripts/with-session.sh)
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import pyatspi

from atspi_tree import click, find_all, find_app, find_shown as find, press, showing, wait_for
from portable_copy import copy_cli

REFUSED = "工具执行失败：用户拒绝了这次调用。"
# Static text reaches AT-SPI as a label.
TEXTS = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)


class Model(http.server.BaseHTTPRequestHandler):
    """Answers a user message with a call of fake__echo, and a tool answer with a line of text."""
    protocol_version = "HTTP/1.1"
    requests = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _event(self, payload):
        data = ("data: " + json.dumps(payload, ensure_ascii=False) + "\n\n").encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        with Model.lock:
            Model.requests.append(body)
            turn = len(Model.requests)
        last = body["messages"][-1]
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if last["role"] == "user":
            call = {"index": 0, "id": "call_%d" % turn, "type": "function",
                    "function": {"name": "fake__echo", "arguments": json.dumps({"message": last["content"]},
                                                                               ensure_ascii=False)}}
            self._event({"choices": [{"index": 0, "delta": {"tool_calls": [call]}}]})
            finish = "tool_calls"
        else:
            self._event({"choices": [{"index": 0, "delta": {"content": "收到：" + last["content"]}}]})
            finish = "stop"
        self._event({"choices": [{"index": 0, "delta": {}, "finish_reason": finish}]})
        self.wfile.write(b"e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n")
        self.wfile.flush()


def main():
    tavi_exe, cli_exe, fake_server = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="tavi-e2e-approval-")
    procs = []
    log_path = os.path.join(work, "tavi.log")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        app_dir = os.path.join(work, "app")
        bin_dir = os.path.join(work, "bin")
        os.makedirs(app_dir)
        os.makedirs(bin_dir)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        copy_cli(cli_exe, app_dir)
        env = dict(os.environ)
        env.update({"PATH": bin_dir, "HOME": os.path.join(work, "home"), "QT_QPA_PLATFORM": "offscreen"})
        cli = os.path.join(app_dir, "tavi-cli")

        def run_cli(*args, data=None):
            return subprocess.run([cli] + list(args), env=env, check=True, timeout=60, capture_output=True,
                                  input=data).stdout

        run_cli("set", "provider", "custom")
        run_cli("set", "base-url", "http://127.0.0.1:%d/v1" % server.server_address[1])
        run_cli("set", "model", "demo")
        run_cli("key", "set", data=b"sk-e2e-approval")
        server_log = os.path.join(work, "fake-mcp.log")
        with open(os.path.join(app_dir, "userdata", "mcp.json"), "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {"fake": {"command": "/usr/bin/python3", "args": [fake_server],
                                               "env": {"FAKE_MCP_LOG": server_log}}}}, f)

        def server_calls():
            if not os.path.exists(server_log):
                return []
            with open(server_log, encoding="utf-8") as f:
                return [m for m in map(json.loads, f) if m.get("method") == "tools/call"]

        number = 90 + os.getpid() % 100
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number += 1
        procs.append(subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 20)
        display = dict(os.environ, DISPLAY=":%d" % number)
        app_env = dict(env, DISPLAY=":%d" % number, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", TAVI_COLOR_SCHEME="light")
        log = open(log_path, "w")
        tavi = subprocess.Popen([os.path.join(app_dir, "tavi")], env=app_env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(tavi)
        app = wait_for("the app on the accessibility bus", lambda: find_app("tavi"), 40, 0.5)
        buttons = (pyatspi.ROLE_PUSH_BUTTON,)

        def go(page):
            press(wait_for("the " + page + " destination", lambda: find(app, buttons, page), 20))

        # 1: the server shows as connected on the tools page, its tool asking by default.
        go("工具")
        wait_for("the connected server", lambda: find(app, TEXTS, "fake：已连接 · 9 个工具"), 30)
        asking = wait_for("echo's policy", lambda: find(app, (pyatspi.ROLE_RADIO_BUTTON,), "echo：询问"), 10)
        assert asking.getState().contains(pyatspi.STATE_CHECKED), "an MCP tool starts at 询问"

        go("聊天")

        def send(text):
            field = wait_for("the composer", lambda: find(app, (pyatspi.ROLE_TEXT,), "说点什么…") or
                             find(app, (pyatspi.ROLE_TEXT,), "随便说点什么…"), 20)
            click(field, display)
            subprocess.run(["xdotool", "type", "--delay", "25", text], env=display, check=True)
            subprocess.run(["xdotool", "key", "Return"], env=display, check=True)

        def card():
            return find(app, (pyatspi.ROLE_GROUPING, pyatspi.ROLE_PANEL), "需要你同意：fake 的工具 echo")

        def tool_answers():
            with Model.lock:
                return [m["content"] for r in Model.requests for m in r["messages"][-1:] if m["role"] == "tool"]

        # 2: the run waits at the card; the server hears nothing until the user answers; 拒绝 tells the model.
        send("first")
        wait_for("the approval card", card, 30)
        args = find_all(app, lambda n: n.getRole() in TEXTS and "参数：" in (n.name or "") and showing(n))
        assert args and '"message": "first"' in args[0].name, [n.name for n in args]
        assert server_calls() == [], "the call ran before the user answered"
        press(wait_for("拒绝", lambda: find(app, buttons, "拒绝"), 10))
        wait_for("the refusal reaching the model", lambda: REFUSED in tool_answers(), 20)
        wait_for("发送 back", lambda: find(app, buttons, "发送"), 20)
        assert server_calls() == [], "a refused call reached the server"

        # 3: 允许一次 runs the call on the server and hands its answer to the model.
        send("second")
        press(wait_for("允许一次", lambda: find(app, buttons, "允许一次"), 30))
        wait_for("the call on the server", lambda: len(server_calls()) == 1, 20)
        assert server_calls()[0]["params"] == {"name": "echo", "arguments": {"message": "second"}}, server_calls()
        wait_for("the answer reaching the model", lambda: "echo: second" in tool_answers(), 20)
        wait_for("发送 back", lambda: find(app, buttons, "发送"), 20)

        # 4: 总是允许 stores the policy; the next call runs without a card.
        send("third")
        press(wait_for("总是允许", lambda: find(app, buttons, "总是允许"), 30))
        wait_for("the third call", lambda: len(server_calls()) == 2, 20)
        prefs = os.path.join(app_dir, "userdata", "shared_preferences.json")
        wait_for("the stored policy", lambda: json.load(open(prefs, encoding="utf-8"))
                 .get("tavi.settings.tool_policy.fake__echo") == "always", 10)
        wait_for("发送 back", lambda: find(app, buttons, "发送"), 20)
        send("fourth")
        wait_for("the fourth call, unasked", lambda: len(server_calls()) == 3, 20)
        assert card() is None
        wait_for("发送 back", lambda: find(app, buttons, "发送"), 20)

        # 5: back to 询问 on the page; the stop button ends a turn that waits at the card, running nothing.
        go("工具")
        press(wait_for("echo：询问", lambda: find(app, (pyatspi.ROLE_RADIO_BUTTON,), "echo：询问"), 10))
        wait_for("the stored policy", lambda: json.load(open(prefs, encoding="utf-8"))
                 .get("tavi.settings.tool_policy.fake__echo") == "ask", 10)
        go("聊天")
        send("fifth")
        # Brought into view although the chat page was left and the conversation is longer than the window.
        wait_for("the approval card", card, 30)
        press(wait_for("停止", lambda: find(app, buttons, "停止"), 10))
        wait_for("the card gone", lambda: card() is None, 10)
        wait_for("发送 back", lambda: find(app, buttons, "发送"), 10)

        server_running = subprocess.run(["pgrep", "-fx", "/usr/bin/python3 " + fake_server], capture_output=True,
                                        text=True).stdout.split()
        assert server_running, "the server is not where this test looks for it"
        tavi.terminate()
        tavi.wait(15)
        # Once the app has ended nothing more can reach the server: the stopped call never did.
        assert len(server_calls()) == 3, "a stopped call reached the server"

        # The server went with the app.
        def server_left():
            return subprocess.run(["pgrep", "-fx", "/usr/bin/python3 " + fake_server], capture_output=True,
                                  text=True).stdout.split()
        wait_for("the MCP server to end with the app (it outlived it)", lambda: not server_left(), 10)
        print("e2e approval: 5 passed, 0 failed")
        return 0
    finally:
        server.shutdown()
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if os.path.exists(log_path) and os.environ.get("TAVI_E2E_LOG"):
            print(open(log_path, encoding="utf-8", errors="replace").read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
