#!/usr/bin/env python3
"""Screenshots of the desktop window in the states a person meets, at 1280 and 820 wide, in both palettes.

Each state runs the real tavi in a folder of its own on an Xvfb display, against a scripted local model
server (and, for the screenshot tile, the real browser). The settings, memory and skills pages are reached
through the accessibility tree, as a screen reader would. Output: PNG files in the folder given (default
build/screenshots).

Usage: scripts/screenshots.py BUILD_DIR [OUT_DIR]   (TAVI_SHOTS=pages: the settings, memory and skills pages only;
TAVI_SHOTS=conversations: the list of conversations, the drawer and a search only;
TAVI_SHOTS=tools: the tools page and the approval card only)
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

MEMORIES = [
    ("preference", "喜欢喝乌龙茶，不加糖，下午三点左右最想喝。", "饮品", ["茶", "口味", "日常"], 5, 125, 4),
    ("event", "下周五要交季度报告，周三之前先给组长看一版。", "工作", ["报告", "截止"], 4, 60 * 26, 0),
    ("relation", "妹妹叫小雨，在杭州读大二，学的是建筑。", "小雨", ["家人"], 3, 60 * 24 * 9, 2),
    ("fact", "养了一只叫年糕的橘猫，三岁，怕吸尘器。", "", ["宠物"], 2, 60 * 24 * 45, 1),
    ("summary", "最近在学做饭，周末常试新菜，失败了也会拍照留念。", "", [], 1, 60 * 24 * 400, 0),
]

MARKDOWN_REPLY = """## 今天的安排

查到了，整理如下：

1. 上午 **十点** 开会，记得带上 `周报.md`
2. 下午去 [图书馆](https://example.org/library) 还书
3. 晚上 ~~加班~~ 早点休息

> 别忘了给妈妈回电话。

- 天气：晴，最高 *23°C*
- 参考：https://example.org/weather

```python
def remind(what):
    print("记得：" + what)
```

---

有别的要我记下来的吗？"""


# Conversations for the list and the search: (title or None, minutes ago of the last message, pinned, messages).
CONVERSATIONS = [
    (None, 3, False, [("user", "阳台上种番茄，要多久浇一次水？"),
                      ("assistant", "番茄喜欢见干见湿：表层土干了两三厘米再浇透，夏天大概每天一次。")]),
    ("周报怎么写", 60 * 5, True, [("user", "帮我把这周做的事列成周报"),
                                 ("assistant", "好，按「完成 / 进行中 / 下周计划」三段来写。")]),
    (None, 60 * 26, False, [("user", "Python 里怎么把列表去重又保持顺序？"),
                            ("assistant", "用 dict.fromkeys(items) 再转回 list，顺序就保住了。")]),
    (None, 60 * 24 * 3, False, [("user", "周末想做番茄炒蛋，先放蛋还是先放番茄？"),
                                ("assistant", "先炒蛋盛出，再炒番茄出汁，最后把蛋倒回去。")]),
    (None, 60 * 24 * 40, False, [("user", "杭州下个月天气怎么样"),
                                 ("assistant", "梅雨季快到了，记得带伞。")]),
    (None, 60 * 24 * 400, False, [("user", "给年糕（橘猫）取几个小名"),
                                  ("assistant", "糕糕、年年、小橘子。")]),
]


class Script(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plan = []      # one entry per model request, taken in order
    page_port = 0
    lock = threading.Lock()
    release_slow = threading.Event()

    def log_message(self, *args):
        pass

    def _chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def _event(self, payload):
        self._chunk(("data: " + json.dumps(payload, ensure_ascii=False) + "\n\n").encode())

    def do_GET(self):
        if self.path.startswith("/slow"):
            Script.release_slow.wait(60)
        body = ("<html><head><title>小镇天气</title></head><body style='font-family:sans-serif;background:#eef6ff'>"
                "<h1>小镇天气</h1><p>晴，最高 23°C，最低 12°C。</p><button>看明天</button></body></html>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        with Script.lock:
            step = Script.plan.pop(0) if Script.plan else {"text": "好的。"}
        if step.get("status"):
            body = json.dumps({"error": {"message": step["status_message"]}}).encode()
            self.send_response(step["status"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for piece in step.get("reasoning", []):
            self._event({"choices": [{"index": 0, "delta": {"reasoning_content": piece}}]})
        calls = step.get("calls", [])
        for i, (name, args) in enumerate(calls):
            self._event({"choices": [{"index": 0, "delta": {"tool_calls": [{
                "index": i, "id": "call_%s_%d" % (name, time.time_ns() % 100000), "type": "function",
                "function": {"name": name, "arguments": json.dumps(args, ensure_ascii=False)}}]}}]})
        text = step.get("text", "")
        for k in range(0, len(text), 12):
            self._event({"choices": [{"index": 0, "delta": {"content": text[k:k + 12]}}]})
        self._event({"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls" if calls else "stop"}]})
        if step.get("usage"):
            prompt, completion = step["usage"]
            self._event({"choices": [], "usage": {"prompt_tokens": prompt, "completion_tokens": completion,
                                                  "total_tokens": prompt + completion}})
        self._chunk(b"data: [DONE]\n\n")
        self._chunk(b"")


def wait_for(what, predicate, timeout=40.0, step=0.25):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    raise RuntimeError("timed out waiting for " + what)


class Session:
    """One app folder, one Xvfb display, one running tavi."""

    def __init__(self, build, palette, width, with_key, browser):
        self.work = tempfile.mkdtemp(prefix="tavi-shots-")
        self.app_dir = os.path.join(self.work, "app")
        os.makedirs(self.app_dir)
        shutil.copy(os.path.join(build, "src/app/tavi"), self.app_dir)
        shutil.copy(os.path.join(build, "src/app/cli/tavi-cli"), self.app_dir)
        shutil.copy(os.path.join(build, "src/app/cli/tavi-cli-full"), self.app_dir)
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        if browser:
            path = shutil.which("chromium")
            if path and os.geteuid() == 0:
                # Chromium will not start as root with its sandbox (CI runs as root); the app never drops it.
                with open(os.path.join(bin_dir, "chromium"), "w") as wrapper:
                    wrapper.write('#!/bin/sh\nexec %s --no-sandbox "$@"\n' % path)
                os.chmod(os.path.join(bin_dir, "chromium"), 0o755)
            elif path:
                os.symlink(path, os.path.join(bin_dir, "chromium"))
        self.env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin" if browser else bin_dir,
                        HOME=os.path.join(self.work, "home"), QT_QPA_PLATFORM="offscreen")
        self.width = width
        self.palette = palette
        self.with_key = with_key
        self.procs = []
        self.display = None

    def cli(self, *args, data=None):
        subprocess.run([os.path.join(self.app_dir, "tavi-cli")] + list(args), input=data, env=self.env,
                       check=True, timeout=60, capture_output=True)

    def start(self, base_url):
        self.cli("set", "provider", "custom")
        self.cli("set", "base-url", base_url)
        self.cli("set", "model", "demo")
        # Keys live in the session's secret service, which outlives each app folder: clear it explicitly.
        if self.with_key:
            self.cli("key", "set", data=b"sk-demo-key")
        else:
            self.cli("key", "clear")
        # Xvfb picks a free display itself and names it on a pipe: no race with other X servers starting.
        read_end, write_end = os.pipe()
        self.procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                            "%dx900x24" % self.width, "-nolisten", "tcp"],
                                           pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        env = dict(self.env, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                   TAVI_COLOR_SCHEME=self.palette, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.log = os.path.join(self.work, "tavi.log")
        with open(self.log, "wb") as log:
            self.procs.append(subprocess.Popen([os.path.join(self.app_dir, "tavi")], env=env,
                                               stdout=log, stderr=subprocess.STDOUT))
        xenv = dict(os.environ, DISPLAY=self.display)
        wait_for("the window", lambda: subprocess.run(["xdotool", "search", "--name", "pondle v5"], env=xenv,
                                                       capture_output=True).returncode == 0)
        wid = subprocess.run(["xdotool", "search", "--name", "pondle v5"], env=xenv, capture_output=True,
                             text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowmove", wid, "0", "0", "windowsize", wid, str(self.width), "900"],
                       env=xenv, check=True)
        self.wid = wid
        time.sleep(1.5)

    def store_memories(self):
        """Opens the database once through tavi-cli, then writes the sample memories into it."""
        self.cli("memory", "list")
        now = int(time.time() * 1000)
        with sqlite3.connect(os.path.join(self.app_dir, "userdata", "tavi.db")) as conn:
            for i, (kind, content, subject, tags, importance, minutes, used) in enumerate(MEMORIES):
                at = now - minutes * 60000
                conn.execute("INSERT INTO memories (id, kind, content, subject, tags, importance, created_at, "
                             "updated_at, last_used_at, use_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
                             ("mem_shot_%d" % i, kind, content, subject or None, json.dumps(tags, ensure_ascii=False),
                              importance, at, at, used))

    def store_conversations(self):
        """Opens the database once through tavi-cli, then writes the sample conversations into it."""
        self.cli("conversations")
        now = int(time.time() * 1000)
        seq = 0
        with sqlite3.connect(os.path.join(self.app_dir, "userdata", "tavi.db")) as conn:
            for i, (title, minutes, pinned, messages) in enumerate(CONVERSATIONS):
                last = now - minutes * 60000
                first = last - 60000 * len(messages)
                cid = "conv_shot_%d" % i
                conn.execute("INSERT INTO conversations (id, title, created_at, updated_at, pinned) "
                             "VALUES (?, ?, ?, ?, ?)", (cid, title or messages[0][1][:24], first, last, int(pinned)))
                for k, (role, content) in enumerate(messages):
                    seq += 1
                    conn.execute("INSERT INTO messages (id, role, content, created_at, images, origin, seq, "
                                 "conversation_id) VALUES (?, ?, ?, ?, '[]', 'chat', ?, ?)",
                                 ("m_shot_%d_%d" % (i, k), role, content, first + 60000 * (k + 1), seq, cid))

    def node(self, name, roles=None, timeout=20, prefix=False):
        """The first showing node of the window's accessibility tree with this name (or one starting so)."""
        import pyatspi

        def walk(node, depth=0):
            if node is None or depth > 60:
                return None
            try:
                named = node.name.startswith(name) if prefix else node.name == name
                if named and (roles is None or node.getRole() in roles) and \
                        node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
                for child in node:
                    found = walk(child, depth + 1)
                    if found is not None:
                        return found
            except Exception:
                return None
            return None

        found = []

        def look():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name and "tavi" in app.name.lower():
                    hit = walk(app)
                    if hit is not None:
                        found.append(hit)
                        return True
            return False

        wait_for("'%s' on screen" % name, look, timeout)
        return found[0]

    def press(self, name):
        self.node(name).queryAction().doAction(0)
        time.sleep(0.6)

    def click_node(self, name, timeout=20):
        ext = self.node(name, timeout=timeout).queryComponent().getExtents(0)
        xenv = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2),
                        "click", "1"], env=xenv, check=True)

    def key(self, combination):
        subprocess.run(["xdotool", "key", combination], env=dict(os.environ, DISPLAY=self.display), check=True)

    def keys(self, text, enter=False):
        xenv = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", "type", "--delay", "25", text], env=xenv, check=True)
        if enter:
            subprocess.run(["xdotool", "key", "Return"], env=xenv, check=True)

    def scroll(self, clicks):
        """Turns the mouse wheel down over the middle of the window."""
        xenv = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", "mousemove", str(self.width // 2 + 40), "450"], env=xenv, check=True)
        subprocess.run(["xdotool", "click", "--repeat", str(clicks), "--delay", "30", "5"], env=xenv, check=True)

    def raise_window(self):
        """Brings the app's window back on top: the browser it drives opens its own window on the display."""
        subprocess.run(["xdotool", "windowraise", self.wid], env=dict(os.environ, DISPLAY=self.display),
                       check=False)

    def type(self, text):
        self.raise_window()
        # The composer is named by its hint: one for an empty chat, another once there is a conversation.
        for name in ("随便说点什么…", "说点什么…"):
            try:
                self.click_node(name, timeout=3)
                break
            except RuntimeError:
                continue
        else:
            raise RuntimeError("no composer on screen")
        self.keys(text, enter=True)

    def shoot(self, path):
        self.raise_window()
        time.sleep(0.8)
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%dx900+0+0" % self.width, path], check=True)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        keep = os.environ.get("TAVI_SHOTS_LOGS")  # a folder to keep each session's app output in
        if keep and getattr(self, "log", None) and os.path.exists(self.log):
            os.makedirs(keep, exist_ok=True)
            shutil.copy(self.log, os.path.join(keep, "%s-%d-%s.log" % (self.palette, self.width,
                                                                        os.path.basename(self.work))))
        shutil.rmtree(self.work, ignore_errors=True)


def shoot_conversations(build, out, base_url, palette, width, tag):
    """The list of conversations (the column when wide, the drawer when narrow), a search, and a hit opened;
    before that, the last message put back to be edited (the edit bar) and a reply copied (the notice).

    "改一改", "算了" and "复制" are pressed through the accessibility bus; Ctrl+K reaches the search field (opening
    the drawer when narrow) and the hit is clicked where it is drawn."""
    s = Session(build, palette, width, True, browser=False)
    try:
        s.store_conversations()
        s.start(base_url)
        if width >= 1200:
            s.shoot(os.path.join(out, "conversations-list-%s.png" % tag))
        s.press("改一改")
        s.shoot(os.path.join(out, "chat-editing-%s.png" % tag))
        s.press("算了")
        s.press("复制")
        s.shoot(os.path.join(out, "chat-copied-%s.png" % tag))
        # The keyboard goes to the window once it was clicked (an empty spot of the chat).
        subprocess.run(["xdotool", "mousemove", str(width - 120), "500", "click", "1"],
                       env=dict(os.environ, DISPLAY=s.display), check=True)
        s.key("ctrl+k")
        time.sleep(1.0)
        if width < 1200:
            s.shoot(os.path.join(out, "conversations-drawer-%s.png" % tag))
        s.keys("番茄")
        time.sleep(1.5)
        s.shoot(os.path.join(out, "conversations-search-%s.png" % tag))
        # The first hit, where the pane draws it: under the header, the search field and the count.
        subprocess.run(["xdotool", "mousemove", str((80 if width >= 900 else 0) + 150), "170", "click", "1"],
                       env=dict(os.environ, DISPLAY=s.display), check=True)
        time.sleep(1.2)
        s.shoot(os.path.join(out, "conversations-hit-%s.png" % tag))
    finally:
        s.stop()


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def mcp_config():
    """mcp.json for the tools page: the tests' fake server, the reference server when installed, one entry that
    cannot start and one that is switched off."""
    servers = {"fake": {"command": "/usr/bin/python3", "args": [os.path.join(ROOT, "tests/support/fake_mcp_server.py")]}}
    everything = os.path.join(ROOT, "tests/mcp-servers/node_modules/@modelcontextprotocol/server-everything/dist/index.js")
    node = shutil.which("node")
    if node and os.path.exists(everything):
        servers["everything"] = {"command": node, "args": [everything, "stdio"]}
    servers["github"] = {"url": "https://api.githubcopilot.com/mcp/",
                         "headers": {"Authorization": "Bearer ${secret:GITHUB_TOKEN}"}}
    servers["notes"] = {"command": "notes-mcp", "disabled": True}
    return {"mcpServers": servers}


def shoot_tools(build, out, base_url, palette, width, tag):
    """The tools page, then a reply stopped at the approval card, and the same reply once allowed."""
    s = Session(build, palette, width, True, browser=False)
    try:
        s.cli("memory", "list")  # makes the data folder
        with open(os.path.join(s.app_dir, "userdata", "mcp.json"), "w", encoding="utf-8") as f:
            json.dump(mcp_config(), f, ensure_ascii=False, indent=2)
        Script.plan = [
            {"calls": [("fake__echo", {"message": "把周报的标题改成「第三季度回顾」", "path": "/home/me/周报.md"})]},
            {"text": "改好了：服务器回了 `echo`，标题已经换成「第三季度回顾」。"},
        ]
        s.start(base_url)
        s.node("工具", timeout=60)  # the first start of the servers can be slow on a busy machine
        s.press("工具")
        time.sleep(4)
        s.shoot(os.path.join(out, "tools-page-%s.png" % tag))
        s.press("添加服务器")
        s.click_node("服务器配置")
        s.keys('"notes": {"command": "notes-mcp", "args": ["--dir", "/home/me/notes"]}')
        s.shoot(os.path.join(out, "tools-add-server-%s.png" % tag))
        s.press("取消")
        s.scroll(7)
        s.shoot(os.path.join(out, "tools-page-more-%s.png" % tag))
        s.press("聊天")
        s.type("改一下周报的标题")
        s.node("允许一次", timeout=40)
        time.sleep(1)
        s.shoot(os.path.join(out, "chat-approval-%s.png" % tag))
        s.press("允许一次")
        wait_for("the reply", lambda: len(Script.plan) == 0, 40)
        time.sleep(2)
        s.shoot(os.path.join(out, "chat-mcp-done-%s.png" % tag))
    finally:
        s.stop()


def shoot_layout(build, out, base_url, page, port, palette, width, tag, pages_only):
    """Every state of one palette at one width."""
    if os.environ.get("TAVI_SHOTS") == "conversations":
        shoot_conversations(build, out, base_url, palette, width, tag)
        return
    shoot_conversations(build, out, base_url, palette, width, tag)
    for with_key, name in ((False, "no-key"), (True, "empty")):
        if pages_only and with_key:
            continue
        s = Session(build, palette, width, with_key, browser=False)
        try:
            s.start(base_url)
            s.shoot(os.path.join(out, "chat-%s-%s.png" % (name, tag)))
            if not with_key:
                s.press("设置")
                s.shoot(os.path.join(out, "settings-no-key-%s.png" % tag))
        finally:
            s.stop()

    # The other pages, in one session with a key and a few memories.
    s = Session(build, palette, width, True, browser=False)
    try:
        s.store_memories()
        s.start(base_url)
        s.press("设置")
        s.shoot(os.path.join(out, "settings-key-%s.png" % tag))
        s.press("换一个")
        s.keys("sk-not-shown")
        s.shoot(os.path.join(out, "settings-key-dialog-%s.png" % tag))
        s.press("取消")
        s.scroll(30)
        s.shoot(os.path.join(out, "settings-more-%s.png" % tag))
        s.press("记忆")
        s.shoot(os.path.join(out, "memory-cards-%s.png" % tag))
        s.click_node("搜记忆里的内容、标签…")
        s.keys("火星", enter=True)
        s.shoot(os.path.join(out, "memory-no-hits-%s.png" % tag))
        s.press("技能")
        s.shoot(os.path.join(out, "skills-list-%s.png" % tag))
        s.press("web-research")
        s.shoot(os.path.join(out, "skills-detail-%s.png" % tag))
    finally:
        s.stop()

    if pages_only:
        return
    s = Session(build, palette, width, True, browser=True)
    try:
        Script.release_slow.clear()
        Script.plan = [
            {"reasoning": ["用户想知道今天的安排，", "我先看看时间，再查一下天气。"],
             "calls": [("get_time", {}), ("http_fetch", {"url": "http://127.0.0.1:1/nothing"})]},
            {"calls": [("browser_open", {"url": page})]},
            {"calls": [("browser_screenshot", {})]},
            {"text": MARKDOWN_REPLY, "usage": (1234, 567)},
            {"reasoning": ["这个网站有点慢。"], "calls": [("http_fetch", {"url": "http://127.0.0.1:%d/slow" % port})]},
            {"text": "查好了。"},
            {"status": 500, "status_message": "upstream overloaded"},
        ]
        s.start(base_url)
        s.type("help me plan today")
        # the turn's four model requests answered, then a moment to draw
        wait_for("the first turn", lambda: len(Script.plan) <= 3, 240)
        time.sleep(3)
        s.shoot(os.path.join(out, "chat-conversation-%s.png" % tag))
        s.type("one more, the slow one")
        wait_for("the slow call", lambda: len(Script.plan) <= 2, 60)
        time.sleep(2)
        s.shoot(os.path.join(out, "chat-running-%s.png" % tag))
        Script.release_slow.set()
        wait_for("the second turn", lambda: len(Script.plan) <= 1, 60)
        time.sleep(2)
        s.type("and again")
        wait_for("the failing turn", lambda: len(Script.plan) == 0, 60)
        time.sleep(2)
        s.shoot(os.path.join(out, "chat-failed-%s.png" % tag))
    finally:
        Script.release_slow.set()
        s.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "screenshots"))
    os.makedirs(out, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Script)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    base_url = "http://127.0.0.1:%d/v1" % port
    page = "http://127.0.0.1:%d/page" % port

    pages_only = os.environ.get("TAVI_SHOTS") == "pages"
    failed = []
    for palette in ("light", "dark"):
        for width in (1280, 820):
            tag = "%s-%d" % (palette, width)
            # One layout that fails (a slow start under load) does not cost the others their pictures.
            try:
                if os.environ.get("TAVI_SHOTS") != "tools":
                    shoot_layout(build, out, base_url, page, port, palette, width, tag, pages_only)
                if os.environ.get("TAVI_SHOTS") in (None, "", "tools"):
                    shoot_tools(build, out, base_url, palette, width, tag)
            except Exception as e:  # noqa: BLE001 - reported and counted below
                failed.append("%s: %s" % (tag, e))
                print("screenshots of %s stopped: %s" % (tag, e), file=sys.stderr)
    print("screenshots in " + out)
    if failed:
        sys.exit("not all screenshots were taken:\n  " + "\n  ".join(failed))


if __name__ == "__main__":
    main()
