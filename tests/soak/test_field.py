"""Self-test of the field soak's own judging, against a show simulated here (no program,
no X server): the key check against advance ticks, and the verdict on the slopes.

The simulated show steps through its names as the program does: Right and, in the
forward order, each advance tick move the cursor one name on; a bad name shows nothing
new. A tick reads opt.ini three times before it shows its picture, as the program's tick
does, so the soak sees it through inotify as it sees the program's."""

import argparse
import contextlib
import io
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import field  # noqa: E402


class SimulatedShow:
    """names: the folder's names in the show's order, None for a bad one; the cursor starts
    on the first. key_delay_s: how long a press takes to show its picture. tick_at: the
    moments (time.time()) of the advance ticks."""

    def __init__(self, folder, names, key_delay_s=0.0, tick_at=()):
        self.ini = os.path.join(folder, "opt.ini")
        with open(self.ini, "w") as f:
            f.write("[lumivane]\nqiehuan=3\n")
        self.names, self.key_delay_s = names, key_delay_s
        self.lock = threading.Lock()
        self.cursor = 0
        self.shown = names[0]
        self.presses = []  # when Right was pressed
        self.timers = [threading.Timer(max(0.0, t - time.time()), self.tick) for t in tick_at]
        for timer in self.timers:
            timer.start()

    def stop(self):
        for timer in self.timers:
            timer.cancel()

    def step(self):
        with self.lock:
            self.cursor = (self.cursor + 1) % len(self.names)
            return self.cursor

    def show(self, cursor):
        with self.lock:
            if self.names[cursor] is not None:
                self.shown = self.names[cursor]

    def press(self):
        self.presses.append(time.time())
        cursor = self.step()
        if self.key_delay_s:
            threading.Timer(self.key_delay_s, self.show, (cursor,)).start()
        else:
            self.show(cursor)

    def tick(self):
        for _ in range(3):  # the interval, and the order twice
            with open(self.ini) as f:
                f.read()
        self.show(self.step())


class KeyCheckSoak(field.FieldSoak):
    """The field soak's key check on a simulated show, open by the hours."""

    def __init__(self, show, folder, order="正序"):
        super().__init__(argparse.Namespace(seed=1, minutes=20))
        self.started = time.time()
        self.show = show
        self.order, self.interval = order, 3
        self.names = {f"n{i}.jpg": name for i, name in enumerate(show.names)}
        self.watch_ini(folder)

    def expected_open(self, settled=True):
        return True

    def look(self):
        with self.show.lock:
            return (1280, 720), (0, 0, 1280, 720), self.show.shown, None, False

    def focus(self):
        pass

    def press_right(self):
        self.show.press()


class KeyCheckTest(unittest.TestCase):
    # Names in the forward order: the picture on show, two bad files, another picture.
    NAMES = ["08.jpg", None, None, "10.jpg"]
    # (what, key delay s, tick after the check starts s or None, outcome, what the log says)
    CASES = [
        ("the key answers at once", 0.0, None, True, "ok key: Right shows another picture (pressed 3 times)"),
        # Presses 1 and 2 come to the bad files; a tick about 1.2 s after press 2 shows 10.jpg
        # (the case of a run with seed 4242: "FAILED key ... (pressed 2 times): 1.17 s").
        ("a tick shows the next picture after two presses came to bad files", 0.0, 2.75, True,
         "an advance tick came 2 presses in"),
        ("the key answers late, no tick", 1.2, None, False, "FAILED key: Right shows another picture"),
    ]

    def test_key_check_against_ticks(self):
        for what, key_delay_s, tick_after_s, outcome, said in self.CASES:
            with self.subTest(what):
                folder = tempfile.mkdtemp(prefix="lumivane-field-selftest-")
                try:
                    start = time.time()
                    ticks = [start + tick_after_s] if tick_after_s is not None else []
                    show = SimulatedShow(folder, self.NAMES, key_delay_s, ticks)
                    soak = KeyCheckSoak(show, folder)
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        got = soak.key_answers()
                    show.stop()
                    shutil.rmtree(soak.base, ignore_errors=True)
                    log = out.getvalue()
                    self.assertIn(said, log)
                    self.assertEqual(got, outcome, log)
                    failed = [r for r in soak.results["key"] if r[0] is None]
                    self.assertEqual(len(failed), 0 if outcome else 1, log)
                    self.assertEqual(len(soak.results["key"]), 1, log)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)


class SlopeVerdictTest(unittest.TestCase):
    # (run minutes, RSS rise per hour in KB, exit status, what the RSS line ends with)
    CASES = [
        (20, 10240, 0, "not judged"),
        (20, 0, 0, "not judged"),
        (60, 10240, 1, "ROSE"),
        (60, 0, 0, "flat"),
    ]

    def test_slopes_judged_from_an_hour_on(self):
        for minutes, rise_kb_per_h, status, verdict in self.CASES:
            with self.subTest(minutes=minutes, rise=rise_kb_per_h):
                soak = field.FieldSoak(argparse.Namespace(seed=1, minutes=minutes))
                shutil.rmtree(soak.base, ignore_errors=True)
                state = ("music", (1280, 720), "")
                soak.samples = [(t, 100000 + rise_kb_per_h * t / 3600 + (t % 20) * 50, 30000, 6000, 22, 13, 0, state)
                                for t in range(10, minutes * 60 + 1, 10)]
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    got = soak.report(died=False)
                rss = [line for line in out.getvalue().splitlines() if line.strip().startswith("RSS KB")]
                self.assertEqual(len(rss), 1, out.getvalue())
                self.assertTrue(rss[0].endswith(verdict), rss[0])
                self.assertEqual(got, status, out.getvalue())


if __name__ == "__main__":
    unittest.main()
