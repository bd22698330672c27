"""The real program under a systemd watchdog, played by the test: NOTIFY_SOCKET names a
datagram socket of the test's own, and the program sends READY=1 once its window shows
(once only, also when the first Escape shows the window anew), then WATCHDOG=1 at least
every 10 s from its GUI thread. While the process is held still (SIGSTOP) nothing comes;
after SIGCONT the pings come again."""

import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

from lumivane_e2e import Program, check, framed, make_jpeg, run, wait_for

PING_S = 10.0
SLACK_S = 0.5  # a timer event of a busy machine may come a little late


class NotifySocket:
    """The datagrams sent to a socket at path, each with the time it came."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.received = []  # (monotonic time, text)
        self.lock = threading.Lock()
        self.open = True
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while self.open:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.received.append((time.monotonic(), data.decode(errors="replace")))

    def of(self, text, since=0.0):
        with self.lock:
            return [t for t, d in self.received if d == text and t >= since]

    def close(self):
        self.open = False
        self.reader.join()
        self.sock.close()


def gaps_within(times, start, end, what):
    """Every stretch of [start, end] without a ping is at most PING_S (+ slack)."""
    points = [start] + [t for t in times if start <= t <= end] + [end]
    longest = max(b - a for a, b in zip(points, points[1:]))
    check(longest <= PING_S + SLACK_S, f"{what}: WATCHDOG=1 at least every {PING_S:.0f} s (longest gap {longest:.1f} s)")


base = tempfile.mkdtemp(prefix="lumivane-notify-")
notify = NotifySocket(os.path.join(base, "notify"))
program = Program(sys.argv[1])
make_jpeg(os.path.join(program.pics, "a.jpg"), 640, 480, "#3080c0")
program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": program.pics, "musicpath": ""})
try:
    started = time.monotonic()
    window = program.start(env=dict(os.environ, NOTIFY_SOCKET=os.path.join(base, "notify")))
    check(wait_for(lambda: notify.of("READY=1"), 5), "READY=1 once the window shows")
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "Escape")  # the window is made anew and shown again
    check(wait_for(lambda: framed(program), 5), "the first Escape frames the window")

    time.sleep(25.0)
    watched = time.monotonic()
    check(len(notify.of("READY=1")) == 1, f"READY=1 once only ({len(notify.of('READY=1'))})")
    gaps_within(notify.of("WATCHDOG=1"), started + PING_S, watched, "over 25 s")

    program.process.send_signal(signal.SIGSTOP)
    stopped = time.monotonic()
    time.sleep(2 * PING_S)
    resumed = time.monotonic()
    quiet = [t for t, _ in notify.received if stopped + 0.2 < t < resumed]
    check(not quiet, f"nothing while the process is held still ({len(quiet)} datagrams)")
    program.process.send_signal(signal.SIGCONT)
    check(wait_for(lambda: notify.of("WATCHDOG=1", since=resumed), 2), "WATCHDOG=1 again at once after SIGCONT")
    time.sleep(PING_S + 2 * SLACK_S)
    gaps_within(notify.of("WATCHDOG=1"), resumed + 2, time.monotonic(), "after SIGCONT")
    check(program.process.poll() is None, "the program runs")
finally:
    program.stop()
    notify.close()
    shutil.rmtree(base, ignore_errors=True)
