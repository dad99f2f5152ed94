#!/usr/bin/env python3
"""Attaching an image in the real tavi window on an Xvfb display, as a person does it: "+" opens the file dialog
(Qt's own here: no desktop portal runs on the test display), the path of a picture is typed into it, the preview
shows in the composer, and the message goes out with the picture, which the model server receives and the
history keeps. Then, with the dialog's QML modules made unloadable, "+" must leave the app running with a notice
and the typed text still in the composer (Qt 6.4 crashes opening the dialog without them). Last, with a desktop
portal offering a file chooser, "+" opens the portal's dialog instead, and the picture arrives the same way.

Usage: e2e_picker.py TAVI TAVI_CLI   (run inside scripts/with-session.sh: a private D-Bus session)
"""
import base64
import http.server
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

import pyatspi

from atspi_tree import click, find_all, find_app, press, showing, wait_for
from portable_copy import copy_cli
from e2e_window import find

REPLY = "是一块红色。"
MISSING_NOTICE = "选图窗口打不开：系统缺少 Qt 的文件对话框组件（qml6-module-qt-labs-folderlistmodel）。"


class Model(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        Model.requests.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
        body = b"".join(b"data: " + json.dumps(p, ensure_ascii=False).encode() + b"\n\n" for p in (
            {"choices": [{"index": 0, "delta": {"content": REPLY}}]},
            {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})) + b"data: [DONE]\n\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def red_png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([210, 40, 40]) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def end_portal():
    """Ends the portal services this session's bus started for the app, by the process id the bus names."""
    for name in ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gtk"):
        ask = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name]
        owner = subprocess.run(ask, capture_output=True, text=True)
        if owner.returncode != 0:
            continue
        os.kill(int(owner.stdout.strip("()\n, ").split()[-1]), 15)
        wait_for(name + " gone", lambda: subprocess.run(ask, capture_output=True).returncode != 0, 10)


class Window:
    """The app on the test display, with the composer found."""

    def __init__(self, exe, env, log_path, display):
        self.display = display
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([exe], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = wait_for("the app on the accessibility bus", lambda: find_app("tavi"), 40, 0.5)
        self.field = wait_for("the composer", lambda: find(self.app, pyatspi.ROLE_TEXT, "说点什么…") or
                              find(self.app, pyatspi.ROLE_TEXT, "随便说点什么…"), 30, 0.5)
        # The window builds its other pages one a frame after it shows; the last is the settings page.
        wait_for("the other pages built", lambda: find(self.app, pyatspi.ROLE_HEADING, "设置"), 40, 0.5)

    def focused(self):
        try:
            return self.field.getState().contains(pyatspi.STATE_FOCUSED)
        except Exception:
            return False

    def type(self, text):
        # A click that lands before the window takes input is lost: click until the field has the focus.
        wait_for("the composer focused", lambda: self.focused() or click(self.field, self.display), 15, 0.5)
        # xdotool types a non-ASCII character by mapping it to a spare key for a moment: a window busy (building
        # its other pages, or slowed by the sanitizers) can read the key after the mapping is gone, and the
        # character is lost. So the text goes in a character at a time, each waited for and typed again when it
        # did not arrive, three times at most.
        for i, char in enumerate(text):
            want = text[:i + 1]
            for attempt in range(3):
                subprocess.run(["xdotool", "type", "--delay", "30", char], env=self.display, check=True)
                try:
                    wait_for("the typed text", lambda: text_of(self.field) == want, 30 if attempt == 2 else 10)
                    break
                except AssertionError:
                    if attempt == 2 or text_of(self.field) != text[:i]:
                        raise AssertionError("the field holds %r, not the typed %r" % (text_of(self.field), want))

    def key(self, *keys):
        subprocess.run(["xdotool", "key"] + list(keys), env=self.display, check=True)

    def button(self, name, timeout=10):
        return wait_for("the button " + name,
                        lambda: (lambda b: b if showing(b) else None)(find(self.app, pyatspi.ROLE_PUSH_BUTTON, name)),
                        timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


def main():
    tavi_exe, cli_exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tavi-picker-")
    procs = []
    windows = []
    portal_told = False
    try:
        app_dir = os.path.join(work, "app")
        bin_dir = os.path.join(work, "bin")  # no browser on the search path
        pictures = os.path.join(work, "home", "Pictures")
        os.makedirs(app_dir)
        os.makedirs(bin_dir)
        os.makedirs(pictures)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        copy_cli(cli_exe, app_dir)
        picture = os.path.join(pictures, "red.png")
        with open(picture, "wb") as f:
            f.write(red_png(64, 48))

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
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

        number = 90 + os.getpid() % 100
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number += 1
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 20)
        display = dict(os.environ, DISPLAY=":%d" % number)
        # Portals this bus starts get no display and no desktop until the third run, whatever the caller's
        # environment: so the first two see no file chooser portal, as on a bare desktop.
        end_portal()
        portal_told = True
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CURRENT_DESKTOP="],
                       check=True)
        app_env = dict(env)
        app_env.update({"DISPLAY": ":%d" % number, "QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software",
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "TAVI_COLOR_SCHEME": "light"})
        app_env.pop("QT_QPA_PLATFORMTHEME", None)
        exe = os.path.join(app_dir, "tavi")

        # 1: "+", the path typed into the dialog, the preview, then sent with the text.
        window = Window(exe, app_env, os.path.join(work, "tavi-1.log"), display)
        windows.append(window)
        window.type("看看这张")
        press(window.button("加一张图"))
        window.button("取消")  # the dialog is up
        window.key("ctrl+l")
        subprocess.run(["xdotool", "type", "--delay", "20", picture], env=display, check=True)
        window.key("Return")
        window.button("去掉这张图")  # the preview's remove button: the picture is attached
        assert text_of(window.field) == "看看这张", text_of(window.field)
        click(window.field, display)
        window.key("Return")
        wait_for("the request", lambda: Model.requests, 20)
        last = Model.requests[-1]["messages"][-1]
        parts = {p["type"]: p for p in last["content"]}
        assert parts["text"]["text"] == "看看这张", last
        url = parts["image_url"]["image_url"]["url"]
        assert url.startswith("data:image/png;base64,"), url[:40]
        sent = base64.b64decode(url.split(",", 1)[1])
        assert sent[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", sent[16:24]) == (64, 48), sent[:32]
        db = os.path.join(app_dir, "userdata", "tavi.db")

        def stored():
            with sqlite3.connect(db) as conn:
                return conn.execute("SELECT role, content, images FROM messages ORDER BY seq").fetchall()

        wait_for("the reply stored", lambda: any(r[0] == "assistant" and r[1] == REPLY for r in stored()), 20)
        user = [r for r in stored() if r[0] == "user"][-1]
        images = json.loads(user[2])
        assert user[1] == "看看这张" and len(images) == 1, user
        assert images[0]["mimeType"] == "image/png" and base64.b64decode(images[0]["base64Data"]) == sent
        window.close()

        # 2: the dialog's fallback cannot load: a notice, the app alive, the typed text kept. The module is made
        # unloadable by one found first whose type needs a module that does not exist (Qt passes over a module
        # that is merely empty or lacks its plugin, and finds the real one after it).
        broken = os.path.join(work, "qml", "Qt", "labs", "folderlistmodel")
        os.makedirs(broken)
        with open(os.path.join(broken, "qmldir"), "w") as f:
            f.write("module Qt.labs.folderlistmodel\nFolderListModel 6.0 FolderListModel.qml\n")
        with open(os.path.join(broken, "FolderListModel.qml"), "w") as f:
            f.write("import Tavi.AbsentModule\nQtObject {}\n")
        broken_env = dict(app_env, QML_IMPORT_PATH=os.path.join(work, "qml"))
        window = Window(exe, broken_env, os.path.join(work, "tavi-2.log"), display)
        windows.append(window)
        window.type("草稿还在")
        press(window.button("加一张图"))
        wait_for("the notice", lambda: showing(find(window.app, pyatspi.ROLE_ALERT, MISSING_NOTICE)), 10)
        assert window.proc.poll() is None, "the app went down"
        assert text_of(window.field) == "草稿还在", text_of(window.field)
        assert find(window.app, pyatspi.ROLE_PUSH_BUTTON, "加一张图") is not None
        window.close()

        # 3: a desktop portal with a file chooser runs: "+" opens the portal's dialog (GTK's, a window of its
        # own) instead of Qt's. The portal the runs above started offers no file chooser (no desktop named), so
        # it is ended and the next start is told the display and the desktop.
        end_portal()
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=:%d" % number, "XDG_CURRENT_DESKTOP=GNOME"],
                       check=True)
        # On a desktop the portal is up before any app asks; the app's question allows a starting one only a
        # moment. So the portal is started here and its file chooser waited for (slow on a loaded machine).
        ask = ["gdbus", "call", "--session", "--timeout", "30", "--dest", "org.freedesktop.portal.Desktop",
               "--object-path", "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.DBus.Properties.Get",
               "org.freedesktop.portal.FileChooser", "version"]
        wait_for("the portal's file chooser", lambda: subprocess.run(ask, capture_output=True).returncode == 0,
                 90, 1.0)
        window = Window(exe, app_env, os.path.join(work, "tavi-3.log"), display)
        windows.append(window)
        window.type("门户")
        press(window.button("加一张图"))
        portal = wait_for("the portal's chooser", lambda: (lambda a: a if showing(
            find(a, pyatspi.ROLE_FILE_CHOOSER, "选一张图")) else None)(find_app("xdg-desktop-portal-gtk")), 30, 0.5)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "选一张图"], env=display,
                               capture_output=True, text=True, timeout=30)
        # GTK ignores keys sent to a window directly, so they go to the focus, which is given to the chooser
        # (no window manager does it here).
        subprocess.run(["xdotool", "windowfocus", "--sync", found.stdout.split()[0]], env=display, check=True)

        def location_field():
            for node in find_all(portal, lambda n: n.getRole() == pyatspi.ROLE_TEXT and showing(n)):
                return node
            subprocess.run(["xdotool", "key", "ctrl+l"], env=display, check=True)
            return None

        field = wait_for("the chooser's location field", location_field, 15, 1.0)
        subprocess.run(["xdotool", "type", "--delay", "20", picture], env=display, check=True)
        wait_for("the typed path", lambda: text_of(field) == picture, 10)

        def chooser_closed():
            if not showing(find(portal, pyatspi.ROLE_FILE_CHOOSER, "选一张图")):
                return True
            # The first Return may only take the entry's completion.
            subprocess.run(["xdotool", "key", "Return"], env=display, check=True)
            return False

        wait_for("the chooser closed", chooser_closed, 15, 1.0)
        window.button("去掉这张图", 20)
        assert text_of(window.field) == "门户", text_of(window.field)
        print("e2e picker: 3 passed, 0 failed")
        return 0
    finally:
        for window in windows:
            window.close()
        if portal_told:
            # The session bus may serve later tests: no portal with a file chooser on a display that is gone.
            end_portal()
            subprocess.run(["dbus-update-activation-environment", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CURRENT_DESKTOP="])
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if os.environ.get("TAVI_E2E_LOG"):
            for name in ("tavi-1.log", "tavi-2.log", "tavi-3.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print(open(path).read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
