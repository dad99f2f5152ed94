#!/usr/bin/env python3
"""Tavi in the tray, on an Xvfb display with a tray and a notification service of the test's own on the private
session bus (fake_desktop.py). Started with --hidden and a reminder already due, it shows no window, fires the
reminder while hidden and its notification's click brings the window up at the reminder. Closing the window
hides it into the tray (announced once), the tray icon's click brings it back, a second start on the same data
folder hands over and exits with 0, and the menu's "退出" ends the app.

Usage: e2e_tray.py TAVI TAVI_CLI   (run inside scripts/with-session.sh: a private D-Bus session)
"""
import ctypes
import os
import queue
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from atspi_tree import find_app, wait_for
from portable_copy import copy_cli

REMINDER = "该站起来走走了"
TITLE = "pondle v5"


def find_text(node, text, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if text in (node.name or ""):
            return node
        for child in node:
            found = find_text(child, text, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


class Desktop:
    """The fake tray and notification service: lines read in a thread, commands written to its input."""

    def __init__(self, script, env):
        self.proc = subprocess.Popen([sys.executable, script], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def expect(self, prefix, timeout=30.0):
        for line in self.seen:
            if line.startswith(prefix):
                self.seen.remove(line)
                return line
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
            self.seen.append(line)
        raise AssertionError("fake desktop never said %r (said %r)" % (prefix, self.seen))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.expect("done " + command.split(" ")[0])


class XDisplay:
    """Just enough Xlib to ask a window to close the way a window manager's close button does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ctypes.c_byte * 96), ("pad", ctypes.c_long * 24)]

    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(name.encode())
        assert self.dpy, "no X display " + name

    def close_window(self, window):
        event = XDisplay.Event()  # the size of an XEvent, zeroed
        message = XDisplay.ClientMessage.from_buffer(event)
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        message.format = 32
        message.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        message.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)


def main():
    tavi_exe, cli_exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tavi-tray-")
    procs = []
    try:
        app_dir = os.path.join(work, "app")
        os.makedirs(app_dir)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        copy_cli(cli_exe, app_dir)
        env = dict(os.environ)
        env.update({"PATH": os.path.join(work, "bin"), "HOME": os.path.join(work, "home"),
                    "XDG_CONFIG_HOME": os.path.join(work, "config"), "QT_QPA_PLATFORM": "offscreen"})

        # The database made by tavi-cli, with a reminder that is due already.
        subprocess.run([os.path.join(app_dir, "tavi-cli"), "reminders"], env=env, check=True, timeout=60,
                       capture_output=True)
        db = os.path.join(app_dir, "userdata", "tavi.db")
        now = int(time.time() * 1000)
        with sqlite3.connect(db) as con:
            con.execute("INSERT INTO reminders (id, fire_at, message, source_text, kind, state, created_at)"
                        " VALUES ('rem_e2e', ?, ?, '', 'once', 'pending', ?)", (now - 1000, REMINDER, now - 60000))

        number = 90 + os.getpid() % 100
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number += 1
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 20)
        display = dict(os.environ, DISPLAY=":%d" % number)
        xdisplay = XDisplay(":%d" % number)

        desktop = Desktop(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_desktop.py"), os.environ)
        procs.append(desktop.proc)
        desktop.expect("ready")

        app_env = dict(env)
        app_env.update({"DISPLAY": ":%d" % number, "QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software",
                        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "TAVI_COLOR_SCHEME": "light"})
        log_path = os.path.join(work, "tavi.log")
        log = open(log_path, "w")
        tavi = subprocess.Popen([os.path.join(app_dir, "tavi"), "--hidden"], env=app_env, stdout=log,
                                stderr=subprocess.STDOUT)
        procs.append(tavi)

        def visible_windows():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=display,
                                   capture_output=True, text=True)
            return [int(w) for w in found.stdout.split()]

        # 1: started for the login: the icon in the tray, no window; the due reminder fires while hidden and its
        # notification can be clicked.
        desktop.expect("item ", 40)
        notified = desktop.expect("notify ", 40)
        note_id, _, rest = notified[len("notify "):].partition(" ")
        assert rest == REMINDER + "|default,打开 Tavi", rest
        assert tavi.poll() is None
        assert not visible_windows(), "the --hidden start showed its window"

        # 2: the click brings the window up at the reminder.
        desktop.send("click " + note_id)
        window = wait_for("the window after the click", visible_windows, 20)[0]
        app = wait_for("the app on the accessibility bus", lambda: find_app("tavi"), 40, 0.5)
        # On the chat page (where the reminder was revealed; the scrolling itself is tst_qml_views' to check).
        wait_for("the chat page", lambda: find_text(app, "随便说点什么…") or find_text(app, "说点什么…"), 20, 0.5)

        # 3: closing hides it into the tray, once announced; the app goes on.
        xdisplay.close_window(window)
        wait_for("the window hidden", lambda: not visible_windows(), 20)
        hint = desktop.expect("notify ", 20)
        assert hint.endswith("Tavi 还在托盘里，提醒照常会来。|default,打开 Tavi"), hint
        time.sleep(0.5)
        assert tavi.poll() is None, "closing the window ended the app"

        # 4: the tray icon's click brings it back; another click hides it again.
        desktop.send("activate")
        wait_for("the window after the tray click", visible_windows, 20)
        desktop.send("activate")
        wait_for("the window hidden by the tray click", lambda: not visible_windows(), 20)

        # 5: a second start on the same folder hands over and exits with 0; the first shows its window.
        second = subprocess.run([os.path.join(app_dir, "tavi")], env=app_env, capture_output=True, text=True,
                                timeout=30)
        assert second.returncode == 0, (second.returncode, second.stdout, second.stderr)
        wait_for("the window after the second start", visible_windows, 20)
        assert tavi.poll() is None

        # 6: "退出" in the tray's menu ends the app for real.
        desktop.send("menu 退出")
        wait_for("the app to end", lambda: tavi.poll() is not None, 30)
        assert tavi.returncode == 0, tavi.returncode
        assert "已把它的窗口叫到前面" in second.stdout + second.stderr
        print("ok")
    except Exception:
        log_file = os.path.join(work, "tavi.log")
        if os.path.exists(log_file):
            sys.stderr.write(open(log_file).read()[-4000:])
        raise
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
