#!/usr/bin/env python3
"""The settings, memory and skills pages of the real tavi window on an Xvfb display, driven through the
accessibility tree and the keyboard: a key typed into the key dialog (then read back from the real credential
store with tavi-cli, and absent from the app's output), a memory forgotten through its confirmation (then gone
from the database), and a skill's detail opened from its card.

Usage: e2e_pages.py TAVI TAVI_CLI   (run inside scripts/with-session.sh: a private D-Bus session)
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import pyatspi

from atspi_tree import click, find_all, find_app, find_shown as find, press, showing, wait_for
from portable_copy import copy_cli

SECRET = "sk-e2e-window-key-4711"


def button(app, name):
    return find(app, (pyatspi.ROLE_PUSH_BUTTON,), name)


def main():
    tavi_exe, cli_exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tavi-e2e-pages-")
    procs = []
    log_path = os.path.join(work, "tavi.log")
    try:
        app_dir = os.path.join(work, "app")
        bin_dir = os.path.join(work, "bin")  # no browser on the search path
        os.makedirs(app_dir)
        os.makedirs(bin_dir)
        shutil.copy(tavi_exe, os.path.join(app_dir, "tavi"))
        copy_cli(cli_exe, app_dir)
        env = dict(os.environ)
        env.update({"PATH": bin_dir, "HOME": os.path.join(work, "home"), "QT_QPA_PLATFORM": "offscreen"})
        cli = os.path.join(app_dir, "tavi-cli")

        def run_cli(*args):
            return subprocess.run([cli] + list(args), env=env, check=True, timeout=60, capture_output=True,
                                  text=True).stdout

        # No key yet; two memories in the database the app will open.
        run_cli("key", "clear")
        run_cli("memory", "list")
        db = os.path.join(app_dir, "userdata", "tavi.db")
        now = int(time.time() * 1000)
        with sqlite3.connect(db) as conn:
            for mid, content, importance in (("mem_e2e_gone", "养了一只猫", 5), ("mem_e2e_keep", "喜欢喝乌龙茶", 2)):
                conn.execute("INSERT INTO memories (id, kind, content, subject, tags, importance, created_at, "
                             "updated_at, last_used_at, use_count) VALUES (?, 'fact', ?, NULL, ?, ?, ?, ?, NULL, 0)",
                             (mid, content, json.dumps(["e2e"]), importance, now, now))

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
        log = open(log_path, "w")
        tavi = subprocess.Popen([os.path.join(app_dir, "tavi")], env=app_env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(tavi)
        app = wait_for("the app on the accessibility bus", lambda: find_app("tavi"), 40, 0.5)

        def go(page):
            nav = wait_for("the " + page + " destination",
                           lambda: find(app, (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB,
                                              pyatspi.ROLE_RADIO_BUTTON), page), 20)
            press(nav)

        # 1: a key typed into the hidden field of the key dialog lands in the credential store.
        go("设置")
        fill = wait_for("the 填一个 button", lambda: button(app, "填一个"), 20)
        press(fill)
        def password_field():
            found = find_all(app, lambda n: n.getRole() == pyatspi.ROLE_PASSWORD_TEXT and showing(n))
            return found[0] if found else None

        field = wait_for("the key dialog's password field", password_field, 10)
        click(field, display)
        subprocess.run(["xdotool", "type", "--delay", "20", SECRET], env=display, check=True)
        time.sleep(0.3)
        def text_of(node):
            try:
                return node.queryText().getText(0, -1) or ""
            except Exception:
                return ""

        # Nowhere in the tree: neither in a name, a description nor any node's text.
        leaks = find_all(app, lambda n: any(SECRET[4:12] in (t or "")
                                            for t in (n.name, n.description, text_of(n))))
        assert not leaks, "the key reached the accessibility tree: %r" % [n.getRoleName() for n in leaks]
        press(wait_for("the 保存 button", lambda: button(app, "保存"), 10))
        wait_for("换一个 after saving", lambda: button(app, "换一个"), 20)
        status = run_cli("key", "status")
        assert ("已设置（%d 个字符）" % len(SECRET)) in status, status

        # 2: a memory forgotten through its confirmation is gone from the database.
        go("记忆")
        forget = wait_for("the cards", lambda: button(app, "忘掉这条"), 20)
        press(forget)
        press(wait_for("the 忘掉 button", lambda: button(app, "忘掉"), 10))

        def stored_ids():
            with sqlite3.connect(db) as conn:
                return {row[0] for row in conn.execute("SELECT id FROM memories")}

        wait_for("the memory gone from the database", lambda: "mem_e2e_gone" not in stored_ids(), 15)
        assert stored_ids() == {"mem_e2e_keep"}, stored_ids()

        # 3: a skill's card opens its detail.
        go("技能")
        card = wait_for("the web-research card", lambda: button(app, "web-research"), 20)
        press(card)
        wait_for("the detail's back button", lambda: button(app, "返回"), 10)
        wait_for("the skill's file card", lambda: button(app, "这个技能的文件"), 10)
        assert button(app, "重新读取") is None, "the reload button belongs to the list"

        tavi.terminate()
        tavi.wait(10)
        log.close()
        assert SECRET not in open(log_path, encoding="utf-8", errors="replace").read(), "the key reached the log"
        print("e2e pages: 3 passed, 0 failed")
        return 0
    finally:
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
