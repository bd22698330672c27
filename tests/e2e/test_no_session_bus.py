"""The real program without a session bus (no DBUS_SESSION_BUS_ADDRESS, no runtime folder)
on an X server of its own, where no bus has been started for the display yet: a message
box opens (the error report for a missing daojs), the program is ended, and no bus
(dbus-launch --autolaunch, dbus-daemon) started by it is left running."""

import os
import subprocess
import sys
import time
import uuid

from lumivane_e2e import Program, check, fail, run


def processes_marked(marker):
    """Processes whose environment holds marker: the program and whatever it started."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    with open(f"/proc/{pid}/cmdline", "rb") as c:
                        found.append((int(pid), c.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except OSError:
            pass
    return found


# A display of its own: a bus that something else started for the session's display
# would be found and joined instead of started, and nothing would show.
read_end, write_end = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(write_end)
with os.fdopen(read_end) as f:
    display = ":" + f.readline().strip()
if display == ":":
    fail("Xvfb did not start")

marker = f"LUMIVANE_E2E_RUN={uuid.uuid4().hex}"
env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
env.update({"DISPLAY": display, marker.split("=")[0]: marker.split("=")[1]})
program = Program(sys.argv[1], {"biaozhi": "正序", "qiehuan": "3", "picpath": "/nonexistent"})
try:
    program.process = subprocess.Popen([program.exe], cwd="/", env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 15
    box = ""
    while not box and time.time() < deadline and program.process.poll() is None:
        box = run("xdotool", "search", "--onlyvisible", "--pid", str(program.process.pid), "--name", "^Lumivane$",
                  check_rc=False, env=env).strip()
        time.sleep(0.2)
    check(box != "", "the error report for the missing daojs opens")
    time.sleep(2.0)
    program.process.terminate()
    program.process.wait(10)
    time.sleep(1.0)
    left = processes_marked(marker.encode())
    check(left == [], f"nothing the program started is left running ({left})")
finally:
    program.stop()
    # Whatever a failed run left behind goes with it.
    for pid, _ in processes_marked(marker.encode()):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    xvfb.terminate()
    xvfb.wait(10)
