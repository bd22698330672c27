"""A screen that changes size under the program, for the X11 end-to-end tests: Xephyr
started with -resizeable as a window of an Xvfb of its own, with openbox inside it.
Resizing the Xephyr window from the outer server changes the size of the nested screen
through RandR, as a monitor switched to another mode or turned to portrait does.

Each server picks a free display itself (-displayfd), so tests on one machine never
collide. Needs xvfb, xserver-xephyr, openbox, xdotool and x11-utils."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from lumivane_e2e import fail, stop_processes


def _start_server(command, log, env=None):
    """Starts an X server that tells its display number on a pipe; returns (process, ":n")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([*command, "-displayfd", str(write_end)], pass_fds=(write_end,), stdout=log,
                               stderr=subprocess.STDOUT, env=env)
    os.close(write_end)
    # The server writes the number once it listens, and keeps the pipe open.
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number.isdigit():
        process.kill()
        fail(f"{command[0]} did not start")
    return process, ":" + number.decode()


def _wait_for(condition, what, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    fail(f"{what} within {timeout} s")


def display_size(display):
    out = subprocess.run(["xdpyinfo", "-display", display], capture_output=True, text=True).stdout
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


class NestedX:
    """Xephyr with openbox inside, at width x height. display is the nested server's
    (":n"); resize() changes its screen."""

    # The outer screen holds the Xephyr window at every size a test asks for.
    OUTER_SIZE = (2600, 2600)

    def __init__(self, width, height):
        self.dir = tempfile.mkdtemp(prefix="lumivane-nested-x-")
        self.processes = []
        self.log = open(os.path.join(self.dir, "servers.log"), "wb")
        outer, self.outer_display = _start_server(
            ["Xvfb", "-screen", "0", "{}x{}x24".format(*self.OUTER_SIZE), "-nolisten", "tcp", "-noreset"], self.log)
        self.processes.append(outer)
        xephyr, self.display = _start_server(
            ["Xephyr", "-resizeable", "-screen", f"{width}x{height}", "-no-host-grab", "-nolisten", "tcp", "-noreset"],
            self.log, env=dict(os.environ, DISPLAY=self.outer_display))
        self.processes.append(xephyr)
        _wait_for(lambda: display_size(self.display) == (width, height), "the nested screen came up")
        self.xephyr_window = self._outer("xdotool", "search", "--sync", "--class", "Xephyr").split()[0]

        wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                              stdout=self.log, stderr=subprocess.STDOUT)
        self.processes.append(wm)
        _wait_for(lambda: "window id" in subprocess.run(
            ["xprop", "-display", self.display, "-root", "_NET_SUPPORTING_WM_CHECK"],
            capture_output=True, text=True).stdout, "openbox started in the nested screen")

    def _outer(self, *args):
        result = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.outer_display))
        if result.returncode != 0:
            fail(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def resize(self, width, height):
        """Resizes the Xephyr window, and returns once the nested screen has that size."""
        self._outer("xdotool", "windowsize", self.xephyr_window, str(width), str(height))
        _wait_for(lambda: display_size(self.display) == (width, height), f"the nested screen became {width}x{height}")

    def stop(self):
        stop_processes(self.processes)
        self.processes = []
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
