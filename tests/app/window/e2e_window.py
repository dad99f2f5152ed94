#!/usr/bin/env python3
"""The real tavi window on an Xvfb display, driven as a person would: a turn typed with the keyboard and sent
with Enter, streamed from a local server; then a long reply stopped with the "停止" button found through the
accessibility tree. Checks that the server sees the request closed, the partial reply is stored, and "发送" is
back. Then the browser: none starts with the window or with replies that do not need it; a reply that opens a
page starts one (a real Chromium window on the display), the chat page says so, and its "关掉浏览器" button
closes it; a `kill -9` of the app takes a browser it started along.

Usage: e2e_window.py TAVI TAVI_CLI   (run inside scripts/with-session.sh: a private D-Bus session)
"""
import http.server
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

from atspi_tree import click, find_app, press, wait_for
from portable_copy import copy_cli

FIRST_REPLY = ["你好", "，我在", "这儿。"]
LONG_PIECE = "很长的回答，"
PAGE = "<!doctype html><meta charset=utf-8><title>本地页</title><p>在这儿</p>".encode()


class Stream(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def _event(self, payload):
        data = ("data: " + json.dumps(payload, ensure_ascii=False) + "\n\n").encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def _done(self, finish):
        self._event({"choices": [{"index": 0, "delta": {}, "finish_reason": finish}]})
        self.wfile.write(b"e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n")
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
                self._done("stop")
                return
            last = body["messages"][-1]
            if last["role"] == "user" and last["content"].startswith("topic"):
                # A message of the conversations' step: a short answer of its own.
                self._event({"choices": [{"index": 0, "delta": {"content": "记下了。"}}]})
                self._done("stop")
                return
            if turn > 2 and last["role"] == "user":
                # Asked to open a page: one browser_open call.
                call = {"index": 0, "id": "call_%d" % turn, "type": "function",
                        "function": {"name": "browser_open",
                                     "arguments": json.dumps({"url": st["page_url"]})}}
                self._event({"choices": [{"index": 0, "delta": {"tool_calls": [call]}}]})
                self._done("tool_calls")
                return
            if turn > 2:
                self._event({"choices": [{"index": 0, "delta": {"content": "开好了。"}}]})
                self._done("stop")
                return
            # A reply that goes on until the client hangs up (bounded: two minutes at most).
            deadline = time.time() + 120
            while time.time() < deadline:
                self._event({"choices": [{"index": 0, "delta": {"content": LONG_PIECE}}]})
                st["sent_pieces"] += 1
                time.sleep(0.03)
        except (BrokenPipeError, ConnectionResetError):
            st["closed"].set()


def find(node, role, name, depth=0, showing=False):
    if node is None or depth > 60:
        return None
    try:
        if node.getRole() == role and node.name == name and \
                (not showing or node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        for child in node:
            found = find(child, role, name, depth + 1, showing)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def find_matching(node, role, test, depth=0):
    """The first showing node of this role whose name passes `test`."""
    if node is None or depth > 60:
        return None
    try:
        if node.getRole() == role and test(node.name) and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for child in node:
            found = find_matching(child, role, test, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def find_prefixed(node, role, prefix, depth=0):
    """The first showing node of this role whose name starts with `prefix`."""
    if node is None or depth > 60:
        return None
    try:
        if node.getRole() == role and node.name.startswith(prefix) and \
                node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for child in node:
            found = find_prefixed(child, role, prefix, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    tavi_exe, cli_exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tavi-e2e-")
    procs = []
    try:
        app_dir = os.path.join(work, "app")
        bin_dir = os.path.join(work, "bin")
        temp_dir = os.path.join(work, "t")
        os.makedirs(app_dir)
        os.makedirs(bin_dir)
        os.makedirs(temp_dir)
        # The browser on the search path: the real Chromium (without the sandbox: this runs as root), noting
        # each start. The basic password store keeps its first page from waiting on the keyring through a
        # desktop portal the session bus may still be starting.
        starts = os.path.join(work, "browser-starts")
        with open(os.path.join(bin_dir, "chromium"), "w") as script:
            script.write("#!/bin/sh\necho started >> '%s'\nexport PATH=/usr/bin:/bin\n"
                         "exec /usr/bin/chromium --no-sandbox --disable-gpu --mute-audio --password-store=basic "
                         "\"$@\"\n" % starts)
        os.chmod(os.path.join(bin_dir, "chromium"), 0o755)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        copy_cli(cli_exe, app_dir)

        Stream.state = {"lock": threading.Lock(), "requests": [], "closed": threading.Event(), "sent_pieces": 0}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stream)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base_url = "http://127.0.0.1:%d/v1" % server.server_address[1]
        Stream.state["page_url"] = "http://127.0.0.1:%d/page" % server.server_address[1]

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
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "TAVI_COLOR_SCHEME": "light",
                        "TMPDIR": temp_dir})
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

        # A screen reader reads both messages: each row by who speaks, then the text itself.
        reply = "".join(FIRST_REPLY)
        wait_for("the reply's row", lambda: find(app, pyatspi.ROLE_LIST_ITEM, "Tavi：" + reply), 15)
        wait_for("the reply's text", lambda: find(app, pyatspi.ROLE_PARAGRAPH, reply), 10)
        wait_for("the user's row", lambda: find(app, pyatspi.ROLE_LIST_ITEM, "你：hello there"), 10)
        # Static text is a label on AT-SPI (or "static" on newer buses).
        text_roles = [pyatspi.ROLE_LABEL] + ([pyatspi.ROLE_STATIC] if hasattr(pyatspi, "ROLE_STATIC") else [])
        wait_for("the user's text", lambda: any(find(app, role, "hello there") for role in text_roles), 10)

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

        # 3: the window has been up for two replies, and no browser has started.
        assert not os.path.exists(starts), "a browser started without a browser call"
        assert find(app, pyatspi.ROLE_PUSH_BUTTON, "关掉浏览器", showing=True) is None

        def browser_processes():
            # The browser's processes carry its profile folder, named after the app's process id.
            needle = ("pondle-browser-%d-" % tavi.pid).encode()
            found = []
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if needle in f.read():
                            found.append(int(entry))
                except (OSError, ValueError):
                    pass
            return found

        def profiles():
            return [n for n in os.listdir(temp_dir) if n.startswith("pondle-browser-%d-" % tavi.pid)]

        # 3b: "新话题" keeps this conversation and starts an empty one, which the model sees without the earlier
        # messages; the list (a drawer in a window this narrow) switches back; the search finds a message of
        # the other conversation and opens it there.
        def conversation_of(content):
            with sqlite3.connect(db) as conn:
                row = conn.execute("SELECT conversation_id FROM messages WHERE content = ?", (content,)).fetchone()
                return row[0] if row else None

        first_conversation = conversation_of("hello there")
        press(wait_for("新话题", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "新话题", showing=True), 10))
        field = wait_for("an empty chat's composer", lambda: find(app, pyatspi.ROLE_TEXT, "随便说点什么…"), 10)
        click(field, display)
        subprocess.run(["xdotool", "type", "--delay", "30", "topic tomato soup"], env=display, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=display, check=True)
        wait_for("the new conversation's reply stored", lambda: conversation_of("记下了。"), 20)
        asked = Stream.state["requests"][-1]["messages"]
        assert [m["content"] for m in asked if m["role"] != "system"] == ["topic tomato soup"], asked
        second_conversation = conversation_of("topic tomato soup")
        assert second_conversation and second_conversation != first_conversation
        assert conversation_of("记下了。") == second_conversation

        press(wait_for("the list button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "对话列表", showing=True), 10))
        entry = wait_for("the first conversation in the list",
                         lambda: find_prefixed(app, pyatspi.ROLE_PUSH_BUTTON, "hello there，"), 10)
        press(entry)
        wait_for("the first conversation shown",
                 lambda: find(app, pyatspi.ROLE_LIST_ITEM, "你：hello there", showing=True), 15)
        assert find(app, pyatspi.ROLE_LIST_ITEM, "你：topic tomato soup", showing=True) is None
        # Choosing closed the drawer; Qt drops a shortcut pressed while a modal drawer is still sliding shut.
        wait_for("the drawer closed after the choice",
                 lambda: find(app, pyatspi.ROLE_TEXT, "搜所有对话", showing=True) is None, 10)

        subprocess.run(["xdotool", "key", "ctrl+k"], env=display, check=True)
        wait_for("the search field", lambda: find(app, pyatspi.ROLE_TEXT, "搜所有对话", showing=True), 10)
        subprocess.run(["xdotool", "type", "--delay", "30", "TOMATO"], env=display, check=True)
        # The list's own entry for that conversation starts the same way ("title，time") and shows until the
        # hits replace the list: the hit is the one that also says who said what.
        hit = wait_for("the hit", lambda: find_matching(
            app, pyatspi.ROLE_PUSH_BUTTON,
            lambda name: name.startswith("topic tomato soup，") and "你：topic tomato soup" in name), 10)
        press(hit)
        wait_for("the hit's conversation shown",
                 lambda: find(app, pyatspi.ROLE_LIST_ITEM, "你：topic tomato soup", showing=True), 15)
        wait_for("the drawer closed", lambda: find(app, pyatspi.ROLE_TEXT, "搜所有对话", showing=True) is None, 10)
        assert find(app, pyatspi.ROLE_LIST_ITEM, "你：hello there", showing=True) is None

        # 4: asked to open a page, it starts the browser; the chat page says so; its button closes it.
        def open_page(text):
            # The browser's window may have taken the focus: give it back to the composer.
            click(wait_for("the composer", lambda: find(app, pyatspi.ROLE_TEXT, "说点什么…"), 10), display)
            subprocess.run(["xdotool", "type", "--delay", "30", text], env=display, check=True)
            subprocess.run(["xdotool", "key", "Return"], env=display, check=True)
            return wait_for("the browser's chip",
                            lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "关掉浏览器", showing=True), 60, 0.5)

        close = open_page("open the page")
        assert os.path.exists(starts)
        wait_for("the opened page's answer stored", lambda: ("assistant", "开好了。") in stored(), 30)
        assert any(role == "tool" and "本地页" in content for role, content in stored()), stored()
        assert browser_processes() and profiles()
        action = close.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        wait_for("the chip gone", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "关掉浏览器", showing=True) is None, 20)
        wait_for("the browser gone", lambda: not browser_processes(), 20)
        wait_for("its profile gone", lambda: not profiles(), 20)
        assert not [n for n in os.listdir(temp_dir) if "org.chromium" in n], os.listdir(temp_dir)

        # 5: a later reply that needs it starts it again; killing the app takes it along.
        open_page("open it again")
        assert len(open(starts).read().split()) == 2
        assert browser_processes()
        os.kill(tavi.pid, 9)
        tavi.wait(10)
        wait_for("the browser gone with the app", lambda: not browser_processes(), 5)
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
