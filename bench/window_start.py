#!/usr/bin/env python3
"""Whole-process start of the desktop window with 200 stored messages, beside a bare Qt Quick + Controls
window: time from spawn until the scene graph reports its first rendered frame on an Xvfb display
(qt.scenegraph.time.renderloop), and resident memory after 3 s idle.
The timed starts alternate and follow each other directly, each process ended at its first frame, after one
round not counted (first starts create caches and start the portal). Memory is taken in runs of its own: an
idle pause between timed starts lets the kernel reclaim page cache (a machine with proactive reclaim does so
within seconds), and each page read back from disk is a major fault that costs milliseconds, which the window
with more libraries and fonts meets more often. Also printed: the timed starts' major faults and the main
thread's processor time to the first frame (the time to the frame holds its waits as well).
Prints the medians of the runs and the ratios.

With --against, a second build's tavi (the same stored messages, a folder of its own) takes its turn after
each run of the first, and the two are compared run by run: the way to tell whether a change helps.

Usage: bench/window_start.py BUILD_DIR [RUNS] [--against OTHER_BUILD_DIR]   (needs Xvfb)
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def major_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[9])


def main_thread_cpu(pid):
    """The main thread's processor time so far, in seconds (the scheduler's own count, in nanoseconds)."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0]) / 1e9
    except OSError:
        return 0.0


def start_once(cmd, env, cwd, idle=0.0):
    """Spawn to the first frame the scene graph renders (its render-loop log line), the main thread's processor
    time and the major page faults until then, and resident memory after `idle` seconds. Polling the window
    system for the mapped window would add its own steps of half a second."""
    env = dict(env, QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true")
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    elapsed = None
    deadline = t0 + 60
    for line in proc.stderr:
        if "Frame rendered" in line or "frame rendered" in line.lower():
            elapsed = time.perf_counter() - t0
            break
        if time.perf_counter() > deadline:
            break
    if elapsed is None:
        proc.kill()
        raise SystemExit("no rendered frame reported by %s" % cmd[0])
    cpu, faults = main_thread_cpu(proc.pid), major_faults(proc.pid)
    # Keep reading so a chatty process never blocks on a full pipe.
    drain = threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True)
    drain.start()
    time.sleep(idle)
    mem = rss_mb(proc.pid)
    proc.terminate()
    proc.wait(10)
    return elapsed, cpu, faults, mem


def main():
    parser = argparse.ArgumentParser(description="The window's first frame beside a bare window.")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("runs", nargs="?", type=int, default=9)
    parser.add_argument("--against", help="a second build directory whose tavi alternates with the first")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    runs = args.runs
    work = tempfile.mkdtemp(prefix="tavi-bench-")
    number = 70
    while os.path.exists("/tmp/.X11-unix/X%d" % number):
        number += 1
    xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = None
    try:
        time.sleep(1)
        if shutil.which("dbus-daemon"):
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            address = bus.stdout.readline().strip()
        else:
            address = ""
            print("no dbus-daemon here: both run without a session bus", file=sys.stderr)
        app_dir = os.path.join(work, "app")
        os.makedirs(os.path.join(work, "bin"))
        os.makedirs(app_dir)
        # A home that does not exist costs every Qt process about 3 s before its first frame.
        os.makedirs(os.path.join(work, "home"))
        shutil.copy(os.path.join(build, "src/app/tavi"), app_dir)
        shutil.copy(os.path.join(build, "src/app/cli/tavi-cli"), app_dir)
        shutil.copy(os.path.join(build, "src/app/cli/tavi-cli-full"), app_dir)
        env = dict(os.environ, DISPLAY=":%d" % number, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                   PATH=os.path.join(work, "bin"), HOME=os.path.join(work, "home"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if address:
            env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The first start creates the database; then 200 messages go in.
        subprocess.run([os.path.join(app_dir, "tavi-cli"), "history"], env=dict(env, QT_QPA_PLATFORM="offscreen"),
                       stdout=subprocess.DEVNULL, check=True, timeout=60)
        with sqlite3.connect(os.path.join(app_dir, "userdata", "tavi.db")) as db:
            cols = [r[1] for r in db.execute("PRAGMA table_info(messages)")]
            now = int(time.time() * 1000)
            # In one conversation (the one the window opens: the latest), in order.
            db.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                       ("conv_bench", "第 0 条消息", now, now + 200))
            for i in range(200):
                row = {"id": "msg_bench%04d" % i, "role": "user" if i % 2 == 0 else "assistant",
                       "content": ("第 %d 条消息，" % i) * (3 if i % 2 == 0 else 25), "created_at": now + i,
                       "origin": "chat", "seq": i + 1, "conversation_id": "conv_bench"}
                keys = [k for k in row if k in cols]
                db.execute("INSERT INTO messages (%s) VALUES (%s)" % (",".join(keys), ",".join("?" * len(keys))),
                           [row[k] for k in keys])
        bare = [os.path.join(build, "bench/bench_window_bare")]
        tavi = [os.path.join(app_dir, "tavi")]
        other_dir = os.path.join(work, "other")
        if args.against:
            shutil.copytree(app_dir, other_dir, ignore=shutil.ignore_patterns("tavi.lock"))
            shutil.copy(os.path.join(os.path.abspath(args.against), "src/app/tavi"), other_dir)
        other = [os.path.join(other_dir, "tavi")]
        start_once(bare, env, work)
        start_once(tavi, env, app_dir)
        if args.against:
            start_once(other, env, other_dir)
        bare_runs, tavi_runs, other_runs = [], [], []
        for _ in range(runs):
            bare_runs.append(start_once(bare, env, work))
            tavi_runs.append(start_once(tavi, env, app_dir))
            if args.against:
                other_runs.append(start_once(other, env, other_dir))
        bare_times, tavi_times = [r[0] for r in bare_runs], [r[0] for r in tavi_runs]
        bare_mem = [start_once(bare, env, work, 3)[3] for _ in range(3)]
        tavi_mem = [start_once(tavi, env, app_dir, 3)[3] for _ in range(3)]
        bt, tt = statistics.median(bare_times), statistics.median(tavi_times)
        bm, tm = statistics.median(bare_mem), statistics.median(tavi_mem)
        # Each run of tavi against the bare window's run just before it: the machine's pace drifts over a
        # benchmark, and the bare window, mostly waiting on the X server and the bus, follows it differently.
        paired = statistics.median(t / b for t, b in zip(tavi_times, bare_times))
        print("first frame: bare %.0f ms, tavi (200 messages) %.0f ms, ratio %.2f (median of the runs' own ratios %.2f)"
              % (bt * 1000, tt * 1000, tt / bt, paired))
        print("main thread's processor time to the first frame: bare %.0f ms, tavi %.0f ms; major page faults, all "
              "runs: bare %d, tavi %d" % (statistics.median(r[1] for r in bare_runs) * 1000,
                                          statistics.median(r[1] for r in tavi_runs) * 1000,
                                          sum(r[2] for r in bare_runs), sum(r[2] for r in tavi_runs)))
        print("resident after 3 s idle: bare %.1f MB, tavi %.1f MB, difference %.1f MB" % (bm, tm, tm - bm))
        if args.against:
            ot = statistics.median(r[0] for r in other_runs)
            print("against %s: first frame %.0f ms, ratio to the bare window %.2f; to the first build %.2f "
                  "(median of the runs' own ratios %.2f); main thread's processor time %.0f ms"
                  % (args.against, ot * 1000, ot / bt, ot / tt,
                     statistics.median(o[0] / t[0] for o, t in zip(other_runs, tavi_runs)),
                     statistics.median(r[1] for r in other_runs) * 1000))
    finally:
        if bus:
            bus.terminate()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
