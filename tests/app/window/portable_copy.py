"""How the window tests put tavi-cli into a portable copy of the app: the front and, where it is one, the
whole program it hands the other commands to (tavi-cli-full, beside it in the build)."""
import os
import shutil


def copy_cli(cli_exe, app_dir):
    """Copies tavi-cli (and tavi-cli-full when it sits beside it) into `app_dir`; returns the copy's path."""
    shutil.copy(cli_exe, os.path.join(app_dir, "tavi-cli"))
    whole = os.path.join(os.path.dirname(cli_exe), "tavi-cli-full")
    if os.path.exists(whole):
        shutil.copy(whole, os.path.join(app_dir, "tavi-cli-full"))
    return os.path.join(app_dir, "tavi-cli")
