"""What the window tests share to read and drive the app through the accessibility tree (AT-SPI)."""
import subprocess
import time

import pyatspi
from gi.repository import GLib


def wait_for(what, predicate, timeout=30.0, step=0.2):
    """The first true value of predicate(), asked every `step` seconds; fails after `timeout`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def find_app(name_part):
    """The application on the accessibility bus whose name contains `name_part` (lower case)."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name and name_part in app.name.lower():
            return app
    return None


def find_all(node, test, out=None, depth=0):
    """Every node below `node` (itself included) for which test(node) holds, in tree order."""
    out = [] if out is None else out
    if node is None or depth > 60:
        return out
    try:
        if test(node):
            out.append(node)
        for child in node:
            find_all(child, test, out, depth + 1)
    except Exception:
        pass
    return out


def showing(node):
    try:
        return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_shown(node, roles, name):
    """The first showing node below `node` with one of `roles` and exactly this name, or None."""
    found = find_all(node, lambda n: n.getRole() in roles and n.name == name and showing(n))
    return found[0] if found else None


def press(node):
    """Presses `node` the way a screen reader does: its "Press" action, else its first."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    assert names, "%s offers no action to a screen reader" % node.name
    try:
        action.doAction(names.index("Press") if "Press" in names else 0)
    except GLib.GError as e:
        # The app acts on the press before it answers (a dialog it opens, say); a machine slow enough makes
        # the answer come after the bus has stopped waiting. The press arrived: the caller waits for its effect.
        if "Did not receive a reply" not in str(e):
            raise


def click(node, display):
    """A real mouse click at the middle of `node` on the X display `display` (an environment)."""
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=display, check=True)
