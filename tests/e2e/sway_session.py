"""A headless Wayland compositor for the Wayland end-to-end tests: sway with the headless
backend (one virtual output, rendered in software), and the tools that drive and watch
it: swaymsg for outputs and the window tree, grim for screenshots, wtype for keys,
swayidle for the idle timeout.

sway refuses to run as root. Run as root (as CI does), the compositor, the tools and the
program under test all run as the unprivileged user nobody, like the package test, with
a private XDG_RUNTIME_DIR (mode 700) that holds the Wayland and IPC sockets; run as
another user, as that user. Needs sway, swayidle, grim, wtype and util-linux (setpriv)."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import time

from lumivane_e2e import Screenshot, fail, stop_processes

UNPRIVILEGED_UID = 65534  # nobody


def _wait_for(condition, what, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    fail(f"{what} within {timeout} s")


class SwaySession:
    """sway headless with one output of width x height. Every command given to run() or
    popen() runs as the session's user with the session's environment."""

    def __init__(self, width=1920, height=1080):
        self.uid = UNPRIVILEGED_UID if os.geteuid() == 0 else os.geteuid()
        self.gid = UNPRIVILEGED_UID if os.geteuid() == 0 else os.getegid()
        self.dir = tempfile.mkdtemp(prefix="lumivane-sway-")
        self.own(self.dir)
        self.runtime_dir = os.path.join(self.dir, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self.own(self.runtime_dir)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            # No bar, no wallpaper, no borders: the output shows the program alone.
            f.write(f"output HEADLESS-1 mode {width}x{height} position 0 0\n"
                    "default_border none\n"
                    "default_floating_border none\n")
        os.chmod(config, 0o644)
        self.processes = []
        self.log = open(os.path.join(self.dir, "sway.log"), "wb")
        self.base_env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.runtime_dir,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
        }
        sway = self.popen(["sway", "--config", config], env={
            # No GPU, no input devices: a virtual output drawn by the CPU.
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }, stdout=self.log, stderr=subprocess.STDOUT, session=False)
        _wait_for(lambda: sway.poll() is not None or self._sockets(), "sway made its sockets")
        if sway.poll() is not None:
            fail(f"sway ended at once: {self.sway_log()}")
        wayland, ipc = self._sockets()
        self.env = dict(self.base_env, WAYLAND_DISPLAY=wayland, SWAYSOCK=ipc)
        _wait_for(lambda: self.run("swaymsg", "-t", "get_outputs", check_rc=False) != "", "sway answered")
        self.output_name = self.outputs()[0]["name"]
        # The headless seat has no keyboard, and a client binds the seat's keyboard only
        # when the seat has one as it starts: a virtual keyboard held for the whole
        # session gives it one, and the keys typed later reach the focused window.
        self.popen(["wtype", "-s", "86400000"])
        _wait_for(lambda: "keyboard" in self.run("swaymsg", "-t", "get_inputs"), "the seat has a keyboard")

    def _sockets(self):
        ipc = glob.glob(os.path.join(self.runtime_dir, "sway-ipc.*.sock"))
        wayland = os.path.join(self.runtime_dir, "wayland-1")
        return ("wayland-1", ipc[0]) if ipc and os.path.exists(wayland) else None

    def sway_log(self):
        with open(os.path.join(self.dir, "sway.log"), errors="replace") as f:
            return f.read()[-3000:]

    def own(self, path):
        """Gives a file or folder to the session's user."""
        os.chown(path, self.uid, self.gid)

    def as_user(self):
        """The command prefix that runs a command as the session's user (empty when the
        tests already run as that user)."""
        if os.geteuid() == self.uid:
            return []
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups"]

    def command_env(self, env=None, session=True):
        """The environment for a command: the session's and the given variables, nothing
        of the caller's."""
        return dict(self.env if session else self.base_env, **(env or {}))

    def popen(self, args, env=None, session=True, **kwargs):
        process = subprocess.Popen([*self.as_user(), *args], env=self.command_env(env, session), **kwargs)
        self.processes.append(process)
        return process

    def run(self, *args, check_rc=True, env=None):
        result = subprocess.run([*self.as_user(), *args], env=self.command_env(env), capture_output=True)
        if check_rc and result.returncode != 0:
            fail(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode(errors="replace")

    def start_idle_daemon(self, timeout_seconds, mark_file):
        """swayidle, which writes mark_file (in a folder the session's user may write) once
        the seat has been idle for timeout_seconds, unless a client inhibits idling."""
        return self.popen(["swayidle", "-w", "timeout", str(timeout_seconds), f"date +%s.%N >> {mark_file}"],
                          stdout=self.log, stderr=subprocess.STDOUT)

    def key(self, name):
        """Types the key of that keysym name (Escape, Right ...) into the focused window."""
        self.run("wtype", "-k", name)

    def outputs(self):
        return json.loads(self.run("swaymsg", "-r", "-t", "get_outputs"))

    def output_rect(self, output=None):
        """An output's (x, y, width, height) in the layout, in logical pixels."""
        rect = next(o for o in self.outputs() if o["name"] == (output or self.output_name))["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def configure_output(self, *words, output=None):
        """swaymsg output <the output> <words>: mode WxH, transform 90, scale 2 ..."""
        self.run("swaymsg", "output", output or self.output_name, *words)

    def add_output(self):
        """A second headless output, right of the first; gives its name."""
        before = {o["name"] for o in self.outputs()}
        self.run("swaymsg", "create_output")
        _wait_for(lambda: len(self.outputs()) > len(before), "the new output came up")
        return next(o["name"] for o in self.outputs() if o["name"] not in before)

    def window_of(self, pid):
        """The window tree's node of the process pid, or None."""
        def find(node):
            if node.get("pid") == pid:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        return find(json.loads(self.run("swaymsg", "-r", "-t", "get_tree")))

    def window_rect(self, pid):
        node = self.window_of(pid)
        if node is None:
            return None
        rect = node["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def screenshot(self, output=None, save_as=None):
        """An output (the first by default) as it is on screen, in its own pixels."""
        data = subprocess.run([*self.as_user(), "grim", "-o", output or self.output_name, "-t", "ppm", "-"],
                              env=self.command_env(), capture_output=True).stdout
        return Screenshot(save_as=save_as, data=data)

    def stop(self):
        stop_processes(self.processes)
        self.processes = []
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
