#!/usr/bin/env python3
"""The real tavi window on an Xvfb display, driven as a person would: a turn typed with the keyboard and sent
with Enter, streamed from a local server; then a long reply stopped with the "停止" button found through the
accessibility tree. Checks that the server sees the request closed, the partial reply is stored, and "发送" is
back.

Usage: e2e_window.py TAVI TAVI_CLI   (run inside scripts/with-session.sh: a private D-Bus session)
"""
import http.server
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

FIRST_REPLY = ["你好", "，我在", "这儿。"]
LONG_PIECE = "很长的回答，"


class Stream(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def _event(self, payload):
        data = ("data: " + json.dumps(payload, ensure_ascii=False) + "\n\n").encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        st = Stream.state
        with st["lock"]:
            st["requests"].append(body)
            turn = len(st["requests"])
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            if turn == 1:
                for piece in FIRST_REPLY:
                    self._event({"choices": [{"index": 0, "delta": {"content": piece}}]})
                self._event({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})
                self.wfile.write(b"e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n")
                self.wfile.flush()
                return
            # A reply that goes on until the client hangs up (bounded: two minutes at most).
            deadline = time.time() + 120
            while time.time() < deadline:
                self._event({"choices": [{"index": 0, "delta": {"content": LONG_PIECE}}]})
                st["sent_pieces"] += 1
                time.sleep(0.03)
        except (BrokenPipeError, ConnectionResetError):
            st["closed"].set()


def wait_for(what, predicate, timeout=30.0, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def find_app(name_part):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name and name_part in app.name.lower():
            return app
    return None


def find(node, role, name, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if node.getRole() == role and node.name == name:
            return node
        for child in node:
            found = find(child, role, name, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def click(node, display):
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=display, check=True)


def main():
    tavi_exe, cli_exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tavi-e2e-")
    procs = []
    try:
        app_dir = os.path.join(work, "app")
        bin_dir = os.path.join(work, "bin")  # no browser on the search path
        os.makedirs(app_dir)
        os.makedirs(bin_dir)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        shutil.copy(cli_exe, os.path.join(app_dir, "tavi-cli"))

        Stream.state = {"lock": threading.Lock(), "requests": [], "closed": threading.Event(), "sent_pieces": 0}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stream)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base_url = "http://127.0.0.1:%d/v1" % server.server_address[1]

        env = dict(os.environ)
        env.update({"PATH": bin_dir, "HOME": os.path.join(work, "home"), "QT_QPA_PLATFORM": "offscreen"})
        cli = os.path.join(app_dir, "tavi-cli")
        for args in (["set", "provider", "custom"], ["set", "base-url", base_url], ["set", "model", "e2e-model"]):
            subprocess.run([cli] + args, env=env, check=True, timeout=60, capture_output=True)
        subprocess.run([cli, "key", "set"], input=b"sk-e2e-key", env=env, check=True, timeout=60,
                       capture_output=True)

        # A display of our own.
        number = 90 + os.getpid() % 100
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number += 1
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 20)
        display = dict(os.environ, DISPLAY=":%d" % number)

        app_env = dict(env)
        app_env.update({"DISPLAY": ":%d" % number, "QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software",
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "TAVI_COLOR_SCHEME": "light"})
        log = open(os.path.join(work, "tavi.log"), "w")
        tavi = subprocess.Popen([os.path.join(app_dir, "tavi")], env=app_env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(tavi)

        app = wait_for("the app on the accessibility bus", lambda: find_app("tavi"), 40, 0.5)
        field = wait_for("the composer", lambda: find(app, pyatspi.ROLE_TEXT, "说点什么…") or
                         find(app, pyatspi.ROLE_TEXT, "随便说点什么…"), 30, 0.5)
        send = wait_for("the send button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "发送"), 10)

        # 1: typed and sent with Enter; the reply streams in and is stored.
        click(field, display)
        subprocess.run(["xdotool", "type", "--delay", "30", "hello there"], env=display, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=display, check=True)
        wait_for("the first request", lambda: len(Stream.state["requests"]) >= 1, 20)
        first = Stream.state["requests"][0]
        assert first["messages"][-1]["content"] == "hello there", first["messages"][-1]
        assert first["model"] == "e2e-model"
        db = os.path.join(app_dir, "userdata", "tavi.db")

        def stored():
            with sqlite3.connect(db) as conn:
                return conn.execute("SELECT role, content FROM messages ORDER BY seq").fetchall()

        wait_for("the first reply stored", lambda: ("assistant", "".join(FIRST_REPLY)) in stored(), 20)

        # 2: a long reply, stopped with the button a screen reader finds.
        subprocess.run(["xdotool", "type", "--delay", "30", "go on"], env=display, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=display, check=True)
        wait_for("a long reply streaming", lambda: Stream.state["sent_pieces"] >= 40, 30)
        stop = wait_for("the stop button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "停止"), 10)
        action = stop.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        assert names, "the stop button offers no action to a screen reader"
        action.doAction(names.index("Press") if "Press" in names else 0)
        wait_for("the send button back", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "发送"), 15)
        assert Stream.state["closed"].wait(15), "the server never saw the request closed"
        rows = stored()
        assert ("user", "go on") in rows, rows
        partial = rows[-1]
        assert partial[0] == "assistant" and partial[1].startswith(LONG_PIECE), partial
        assert len(partial[1]) <= len(LONG_PIECE) * Stream.state["sent_pieces"], partial
        print("e2e window: 1 passed, 0 failed")
        return 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        log_path = os.path.join(work, "tavi.log")
        if os.path.exists(log_path) and os.environ.get("TAVI_E2E_LOG"):
            print(open(log_path).read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
