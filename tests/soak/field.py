"""Field soak: the real program as built, left alone while everything outside it goes
wrong at random, with every recovery checked from outside and timed.

The program runs under a nested X server that changes size (Xephyr -resizeable with
openbox), with a PulseAudio of its own, its pictures and music on a FUSE share that can
stop answering, its wall clock moved through libfaketime by an offset file, opt.ini with
opening hours in Europe/Berlin, and a Mosquitto on 127.0.0.1 (password, TLS).

Every 20-60 s (seeded) one fault, or two at once in one case of five:
  share    the share hangs 5-40 s, then answers again
  sound    the sound server is killed and started again (after 1-3 s, or after 30 s)
  screen   the screen changes size or turns
  clock    the wall clock jumps: +-1 h, across a closing or an opening, across a
           daylight-saving change, or back into the opening hours
  folder   pictures added, removed, renamed, replaced half-written, a corrupt file, the
           folder itself removed and put back
  ini      opt.ini rewritten (interval, order, hours), sometimes half-written first
  broker   the broker stopped and started, or held with SIGSTOP for 20 s

After each fault the recovery is looked for from outside and timed against its bound:
  screen   the window covers the screen and the picture is fitted to it     1 s
  share    a new picture on screen after the share answers                  2 intervals, +1
           for each name a tick may come to that shows nothing new (a bad file, the
           picture on show: the cursor moved on at each tick while the share hung)
  sound    the program's stream on the new server, and sound on its sink   10 s
  clock    dark or showing as the hours say                                 61 s
  folder   a picture of the folder as it is now, another than before        5 s + daojs + 2 intervals,
           +1 for each name that shows nothing new (as for the share)
  ini      dark or showing as the new hours say; then a new picture         61 s; 5 s + daojs + the old
           interval + 2 new ones, +1 for each name that shows nothing new
  broker   online, state and screen topics right (from 8 s after a paired
           share hang or folder away has ended)                            5 s
  key      Right shows another picture (after each fault, and midway
           through it unless the share hangs); pressed again while a press
           shows nothing new, at most once past each such name, and in the
           reversed order once more for each tick that may have stepped the
           cursor back meanwhile; a new picture that comes after an advance
           tick (opt.ini read as a tick reads it) is the tick's, not judged:
           the check starts over on it                                       1 s a press
While Right is being pressed, the checks for a new picture that count ticks wait, unjudged.
While the show is closed by the hours, a check that needs a picture or music looks for
the dark screen and no music stream instead.

Watched throughout (every 10 s): the process stays the same and alive; resident memory,
anonymous memory, [heap], open descriptors, threads and the share's requests
outstanding, with the least-squares slope over the second half of the run, per hour
(judged in a run of an hour or more; a shorter one cannot tell a slope from noise, and
its slopes are printed unjudged); no error report box; every line on standard error explained by a fault active within the
last 90 s (or by start-up).

Exit status 0 only if every check held within its bound, no line went unexplained and
no slope rose above its threshold (THRESHOLDS below)."""

import argparse
import datetime
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from hanging_share import HangingShare, fuse_available  # noqa: E402
from lumivane_e2e import (BACKDROP, MUSIC, SCREEN_NOTE, DISPLAY_POWER_NOTE, Program, Screenshot, SoundServer,  # noqa: E402
                          fail, faketime_env, fit, gbk_ini, make_jpeg, picture_box, run, sound_peak, window_geometry,
                          window_property)
from mqtt_broker import USER, PASSWORD, Broker, secret_file  # noqa: E402
from nested_x import NestedX, display_size  # noqa: E402
from sampling import (IN_CLOSE_NOWRITE, IN_OPEN, fds_and_threads, fit as fit_line, fit_within, memory_kib,  # noqa: E402
                      watch_folder)

KINDS = ["share", "sound", "screen", "clock", "folder", "ini", "broker"]
SIZES = [(1280, 720), (720, 1280), (1024, 768), (1366, 768), (800, 1280), (1600, 900)]
ZONE = zoneinfo.ZoneInfo("Europe/Berlin")
# Where the program's clock starts: a Friday morning, in the opening hours.
# Ahead of today: the broker's certificates are made to hold from now until after it.
START = datetime.datetime(2027, 3, 26, 10, 0, tzinfo=ZONE)
# Just before the changes to and from summer time (at 02:00 CET, at 03:00 CEST).
DST_TARGETS = [datetime.datetime(2027, 3, 28, 1, 57, 30, tzinfo=ZONE),
               datetime.datetime(2027, 10, 31, 2, 57, 30, tzinfo=ZONE, fold=0)]
CERTIFICATE_DAYS = 1000
HOURS = [
    {"meitian": "07:00-22:00"},
    {"meitian": "07:00-12:00,12:10-22:00", "zhou7": "00:00-24:00"},
    {"meitian": "06:00-23:00", "zhou7": "03:00-23:30", "zhou6": "18:00-02:00"},
]
# Slopes over the second half, per hour, above which the run fails.
THRESHOLDS = {"RSS KB": 8192, "anon KB": 8192, "heap KB": 8192, "fds": 10, "threads": 10, "FUSE outstanding": 5}
# The slopes are judged from a run this long on. Memory steps by megabytes with the music,
# the screen's size and the share's hangs; over the ten minutes or so of a shorter run's
# second half that noise is as large as a threshold's slope.
JUDGED_FROM_MINUTES = 60
LOUD = 2000
# After the share answers or the folder is back: a rescan tick (5 s), the countdown (daojs 2 s)
# and a second to spare, before the show's playlist and state follow the folder again.
FOLDER_SETTLE_S = 5 + 2 + 1
# A key's bound, and how long after it a new picture still counts as that key's (late).
KEY_BOUND = 1.0
KEY_LATE = 0.5
# An advance tick reads opt.ini three times in a row (the interval, the order twice): two
# reads this close together are taken for a tick. Other reads (a rescan's, the hours') come
# one at a time.
TICK_READS_APART_S = 0.1
# A tick's picture is on screen a moment after its reads (the load): a tick that read this
# long before the key check's first look may still bring its picture after it.
TICK_DRAWN_WITHIN_S = 0.5
# How many times the key check starts over on the picture a tick brought meanwhile.
KEY_TRIES = 4
# The lines each kind of fault may cause on standard error.
EXPLAINS = {
    "share": [r"lumivane: picture .*", r"lumivane: picture folder .*"],
    "sound": [r"lumivane: music .*: sound output (lost: .*|back)"],
    "screen": [SCREEN_NOTE.pattern],
    "clock": [DISPLAY_POWER_NOTE.pattern, r"lumivane: display power: .*"],
    "folder": [r"lumivane: picture .*", r"lumivane: picture folder .*"],
    "ini": [r"lumivane: picture folder .*", r"lumivane: setting \[yingye\] .*", r"lumivane: display power: .*"],
    "broker": [r"lumivane: remote control.*"],
}
STARTUP = [SCREEN_NOTE.pattern, DISPLAY_POWER_NOTE.pattern, r"lumivane: remote control: connected to .*"]
EXPLAIN_AFTER = 90.0


def near(a, b, tolerance=30):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def is_open(hours, moment):
    """Whether the hours have the show open at moment (aware datetime)."""
    local = moment.astimezone(ZONE)

    def windows(day):
        value = hours.get(f"zhou{day.isoweekday()}", hours.get("meitian", "00:00-24:00"))
        if value == "xiuxi":
            return []
        out = []
        for part in value.split(","):
            a, b = part.split("-")
            to_min = lambda s: int(s[:2]) * 60 + int(s[3:])  # noqa: E731
            out.append((to_min(a), to_min(b)))
        return out

    now = local.hour * 60 + local.minute
    for a, b in windows(local.date()):
        if (a < b and a <= now < b) or (b <= a and now >= a):
            return True
    for a, b in windows(local.date() - datetime.timedelta(days=1)):
        if b <= a and now < b:
            return True
    return False


class Check:
    def __init__(self, kind, what, bound, condition, t0=None):
        self.kind, self.what, self.bound, self.condition = kind, what, bound, condition
        self.t0 = t0 if t0 is not None else time.time()
        self.took = None
        self.failed = False
        self.detail = ""
        self.first_miss = ""


class FieldSoak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.base = tempfile.mkdtemp(prefix="lumivane-field-")
        self.log_lock = threading.Lock()
        self.results = {k: [] for k in KINDS + ["key"]}  # kind -> [(took or None, what, detail)]
        self.faults = {k: 0 for k in KINDS}
        self.active = []  # [kind, start, end or None]
        self.unexplained = []
        self.error_boxes = 0
        self.samples = []
        self.hang_active = False
        self.folder_away = False
        self.folder_settle_until = 0.0  # the show's state follows the share's answer until then
        self.made_bad = set()  # names the soak has written bad or half at some time
        self.settle_until = 0.0
        self.key_pressing = False  # the key check is pressing Right
        self.ini_opens = []  # when the program opened opt.ini (time.time())
        self.ini_opens_lock = threading.Lock()
        self.stop_sampling = threading.Event()

    # ---- set-up ------------------------------------------------------------------------

    def say(self, text):
        with self.log_lock:
            print(f"[{time.time() - self.started:7.1f}s] {text}", flush=True)

    def make_library(self):
        """Pictures of distinct colours and shapes, each named by its colour; the folder
        holds some of them under names of its own."""
        self.library = {}
        shapes = [(800, 600), (600, 900), (1600, 500), (1000, 1000), (1920, 1080), (700, 1400)]
        levels = (40, 120, 200)
        colours = [(r, g, b) for r in levels for g in levels for b in levels if (r, g, b) != (40, 40, 40)]
        self.rng.shuffle(colours)
        folder = os.path.join(self.base, "library")
        os.mkdir(folder)
        for i, colour in enumerate(colours[:18]):
            size = shapes[i % len(shapes)]
            path = os.path.join(folder, f"{i:02}.jpg")
            make_jpeg(path, *size, "rgb({},{},{})".format(*colour))
            self.library[path] = (colour, size)

    def fill_share(self, source):
        self.pics_source = os.path.join(source, "pics")
        os.mkdir(self.pics_source)
        shutil.copy(MUSIC, os.path.join(source, "music.mp3"))
        self.names = {}  # name in the folder -> library path (good pictures), or None (bad)
        for path in list(self.library)[:6]:
            self.add_good()

    def add_good(self, name=None):
        used = set(self.names.values())
        free = [p for p in self.library if p not in used]
        if not free:
            return
        path = self.rng.choice(free)
        name = name or f"p{self.rng.randrange(10000):04}.jpg"
        shutil.copy(path, os.path.join(self.pics_source, name + ".part"))
        os.replace(os.path.join(self.pics_source, name + ".part"), os.path.join(self.pics_source, name))
        self.names[name] = path

    def good_names(self):
        return [n for n, p in self.names.items() if p]

    def settings(self):
        values = {"biaozhi": self.order, "daojs": "2", "qiehuan": str(self.interval),
                  "picpath": os.path.join(self.share.mount, "pics"),
                  "musicpath": os.path.join(self.share.mount, "music.mp3")}
        data = gbk_ini(values)
        data += ("[yingye]\r\n" + "".join(f"{k}={v}\r\n" for k, v in self.hours.items())).encode()
        data += (f"[yuancheng]\r\nfuwuqi=mqtts://localhost:{self.broker.tls}\r\nmingcheng=field\r\n"
                 f"yonghu={USER}\r\nmimawenjian={self.password_file}\r\nzhengshu={self.broker.ca}\r\n").encode()
        return data

    def write_ini(self, data):
        path = os.path.join(self.program.dir, "opt.ini")
        with open(path + ".new", "wb") as f:
            f.write(data)
        os.replace(path + ".new", path)

    def fake_now(self):
        return datetime.datetime.fromtimestamp(time.time() + self.offset, datetime.timezone.utc)

    def set_clock(self, moment):
        self.offset = moment.timestamp() - time.time()
        with open(self.clock_file + ".new", "w") as f:
            f.write(f"{self.offset:+.0f}\n")
        os.replace(self.clock_file + ".new", self.clock_file)

    def expected_open(self, settled=True):
        """True or False as the hours say now, None within 70 s after a boundary (the
        program reads the hours each whole minute) and, when settled, within 61 s after
        a jump of the clock or new hours changed what the hours say (the clock's or the
        hours' own check times that)."""
        now = self.fake_now()
        a = is_open(self.hours, now)
        if a != is_open(self.hours, now - datetime.timedelta(seconds=70)):
            return None
        if settled and time.time() < self.settle_until:
            return None
        return a

    def hours_may_change(self, change):
        """Runs change() (a jump of the clock, new hours); when what the hours say changes
        with it, the other checks leave the show 61 s to follow."""
        before = is_open(self.hours, self.fake_now())
        change()
        if is_open(self.hours, self.fake_now()) != before:
            self.settle_until = time.time() + 61

    def set_up(self):
        self.started = time.time()
        self.make_library()
        self.nested = NestedX(*SIZES[0])
        os.environ["DISPLAY"] = self.nested.display
        self.sound = SoundServer(os.path.join(self.base, "sound"))
        os.mkdir(self.sound.folder)
        self.sound.start()
        self.share = HangingShare(self.fill_share)
        os.mkdir(os.path.join(self.base, "broker"))
        self.broker = Broker(os.path.join(self.base, "broker"), days=CERTIFICATE_DAYS)
        self.broker.start()
        self.password_file = secret_file(self.base, "mqtt.pw", PASSWORD)
        self.program = Program(self.args.executable)
        self.interval, self.order, self.hours = 3, "正序", HOURS[0]
        self.write_ini(self.settings())
        self.watch_ini(self.program.dir)
        self.clock_file = os.path.join(self.base, "clock")
        self.set_clock(START)
        env = faketime_env("2026-01-01 00:00:00", "Europe/Berlin")
        del env["FAKETIME"]
        runtime = os.path.join(self.base, "runtime")
        os.mkdir(runtime, 0o700)
        env.update(XDG_RUNTIME_DIR=runtime, FAKETIME_TIMESTAMP_FILE=self.clock_file, FAKETIME_CACHE_DURATION="1",
                   PULSE_SERVER=self.sound.address, DISPLAY=self.nested.display)
        self.window = self.program.start(cwd=self.program.dir, env=env)
        self.pid = self.program.process.pid
        run("xdotool", "windowactivate", "--sync", self.window, check_rc=False)
        self.output_seen = 0

    def tear_down(self):
        self.stop_sampling.set()
        for step in (self.share.answer, lambda: self.broker.process.send_signal(signal.SIGCONT),
                     self.program.stop, self.broker.stop, self.sound.kill, self.share.close, self.nested.stop):
            try:
                step()
            except Exception as e:  # the tear-down goes on whatever one step says
                print(f"tear-down: {e}", file=sys.stderr)
        shutil.rmtree(self.base, ignore_errors=True)

    # ---- looking from outside ----------------------------------------------------------

    def watch_ini(self, folder):
        """Notes each opening of folder/opt.ini, for tick_since. Its closings are watched
        too, so that the three openings of a tick do not come as one event."""
        def on_event(name, mask):
            if name == "opt.ini" and mask & IN_OPEN:
                with self.ini_opens_lock:
                    self.ini_opens.append(time.time())
        watch_folder(folder, on_event, IN_OPEN | IN_CLOSE_NOWRITE)

    def tick_since(self, moment):
        """The time of the latest read of opt.ini as an advance tick reads it, since moment;
        None if there was none."""
        with self.ini_opens_lock:
            self.ini_opens = [t for t in self.ini_opens if t >= time.time() - 600]
            opens = [t for t in self.ini_opens if t >= moment - TICK_READS_APART_S]
        ticks = [b for a, b in zip(opens, opens[1:]) if b - a <= TICK_READS_APART_S and b >= moment]
        return ticks[-1] if ticks else None

    def screen(self):
        return display_size(self.nested.display)

    def look(self):
        """(screen size, window geometry, the library picture at the centre or None, its
        box, dark): what the screen shows now."""
        size = self.screen()
        geometry = window_geometry(self.window)
        shot = Screenshot()
        w, h = shot.width, shot.height
        centre = shot.pixel(w // 2, h // 2)
        box = picture_box(shot, 0, 0, w, h)
        picture = None
        for path, (colour, _) in self.library.items():
            if near(centre, colour):
                picture = path
        return size, geometry, picture, box, box is None

    def streams(self):
        out = subprocess.run(["pactl", "--server=" + self.sound.address, "list", "sink-inputs"],
                             capture_output=True, text=True).stdout
        return out.count(f'application.process.id = "{self.pid}"')

    def state_matches(self, expected):
        """The screen (and the music) as expected: True open, False closed."""
        size, geometry, picture, box, dark = self.look()
        if expected:
            return picture is not None, f"open expected: centre picture {picture and os.path.basename(picture)}"
        streams = self.streams()
        return dark and streams == 0, f"closed expected: dark {dark}, streams {streams}"

    def closed_look(self):
        """For a check that needs the show open: its result while the hours say closed (dark
        and no music) or have just passed a boundary (not settled); None while open."""
        expected = self.expected_open()
        if expected is False:
            return self.state_matches(False)
        if expected is None:
            return None, "a boundary of the hours has just passed"
        return None

    def hours_say(self):
        def condition():
            expected = self.expected_open(settled=False)
            if expected is None:
                return None, "a boundary of the hours has just passed"
            return self.state_matches(expected)
        return condition

    def new_picture(self, before, in_folder=False, by_key=False):
        def condition():
            closed = self.closed_look()
            if closed is not None:
                return closed
            if self.hang_active or self.folder_away:
                # The show waits for the share by design: the bound runs once it answers.
                return None, "the share hangs or the folder is away"
            if self.key_pressing and not by_key:
                # The key check moves the cursor against the ticks (in the reversed order,
                # onto the bad files the ticks are leaving): a bound counted in ticks runs
                # once it has ended.
                return None, "Right is being pressed"
            _, _, picture, _, _ = self.look()
            ok = picture is not None and picture != before
            if in_folder:
                ok = ok and picture in set(self.names.values())
            return ok, f"before {before and os.path.basename(before)}, now {picture and os.path.basename(picture)}"
        return condition

    def covers_and_fitted(self, size):
        def condition():
            now = self.screen()
            if now != size:
                return False, f"the screen is {now}, not {size}"
            _, geometry, picture, box, dark = self.look()
            if geometry != (0, 0, *size):
                return False, f"window {geometry} on {size}"
            if picture is None:
                return dark and self.expected_open() is not True, f"no picture, dark {dark}"
            expected = fit(*size, *self.library[picture][1])
            return box == expected, f"box {box}, fit {expected}"
        return condition

    def music_back(self):
        def condition():
            closed = self.closed_look()
            if closed is not None:
                return closed
            streams = self.streams()
            if streams != 1:
                return False, f"{streams} streams"
            peak = sound_peak(1.0, server=self.sound.address, monitor="lumivane_null.monitor")
            return peak > LOUD, f"peak {peak}"
        return condition

    def broker_right(self):
        base = "lumivane/field/"

        def condition():
            if self.hang_active or self.folder_away or time.time() < self.folder_settle_until:
                # The show's playlist (and its state: "failing", "no pictures") follows the
                # folder by a rescan tick and the countdown while the picture on screen stays:
                # the bound runs once that has settled.
                return None, "the share hangs or the folder is away, or came back moments ago"
            topics = self.broker.retained(base + "+")
            size, _, picture, _, dark = self.look()
            state = topics.get(base + "state", b"").decode()
            expected = "closed by the hours" if self.expected_open() is False else (
                "showing" if picture else "no pictures")
            screen = topics.get(base + "screen", b"").decode()
            ok = (topics.get(base + "availability") == b"online" and state == expected
                  and f" {size[0]}x{size[1]} " in screen)
            return ok, f"availability {topics.get(base + 'availability')}, state {state!r} ({expected!r}), {screen!r}"
        return condition

    def still_names(self):
        """How many names of the folder a step can come to without showing anything new: each
        bad file, and the name of the picture on show. A load that fails leaves the show's
        cursor where the step put it (a bad file, or any file while the share hangs), so the
        cursor may stand past the picture on show, and the steps after it may come round to
        that picture again."""
        return sum(1 for p in self.names.values() if p is None) + 1

    def ticks_against_right(self, span):
        """How many advance ticks, at most, can have moved the cursor back within span seconds:
        in the reversed order each tick steps back one name, undoing a press of Right; in
        the forward order a tick steps as Right does. Ticks come one interval apart (the
        first after an opt.ini change may come earlier, at the old interval, but then every
        later one is a new interval after it), so a span holds at most one more than it
        has whole intervals."""
        if self.order != "逆序":
            return 0
        return int(span // self.interval) + 1

    def focus(self):
        run("xdotool", "windowactivate", "--sync", self.window, check_rc=False)

    def press_right(self):
        run("xdotool", "key", "Right", check_rc=False)

    def key_answers(self):
        """Right shows another picture within 1 s, while open; None when it does not apply.
        A new picture that comes after an advance tick is not taken for the key's: in the
        forward order a tick steps as Right does, and after presses that came to bad files
        (nothing new to show) the tick's picture would be judged as a late answer. The check
        then starts over on the tick's picture, up to KEY_TRIES times in all."""
        self.focus()
        ticks_after = 0.0
        for _ in range(KEY_TRIES):
            outcome, tick = self.key_try(ticks_after)
            if tick is None:
                return outcome
            # The next try looks at the tick's picture: the tick is behind it.
            ticks_after = tick + TICK_READS_APART_S
        self.say(f"  key: not judged: an advance tick brought a new picture before Right did, {KEY_TRIES} times")
        return None

    def key_try(self, ticks_after):
        """One try of key_answers: (True or False as recorded, None), (None, None) when it does
        not apply, (None, the tick's time) when an advance tick since ticks_after came before
        a new picture was seen (nothing recorded)."""
        # Until the show has rescanned a changed folder its list still holds the names as
        # they were: a step to a name removed meanwhile shows nothing new.
        if (self.hang_active or self.folder_away or time.time() < self.folder_settle_until
                or self.expected_open() is not True):
            return None, None
        looked = time.time()
        _, _, before, _, _ = self.look()
        if before is None:
            return None, None
        # The cursor stands past the picture on show only when the latest load failed (a bad
        # file): then the steps may come to the bad files and round to the picture on show
        # (still_names). Right is pressed once, and once more while a press shows nothing new,
        # up to one press past every such name, and one more for each tick that may have
        # stepped the cursor back since the first press (ticks_against_right): with bad files
        # in a row a press can only come to the next good name, and a tick between two presses
        # takes one step back. Each press is judged on its own: a new picture within 1 s of
        # it holds; one that comes later, before the next press, fails; one that comes after
        # a tick is not judged (the try ends).
        bad = self.still_names() - 1
        steps = 1 + (bad + 1 if bad else 0)
        # However the presses and ticks fall, this many presses are more than they can need
        # (a press waits KEY_BOUND + KEY_LATE, no more than half of the shortest interval).
        most = 3 * (len(self.names) + 1)
        condition = self.new_picture(before, by_key=True)
        detail, first_miss = "", ""
        self.key_pressing = True
        try:
            first = None
            press = 0
            while True:
                allowed = steps
                if bad and first is not None:
                    allowed += self.ticks_against_right(time.time() - first)
                if press >= min(allowed, most):
                    break
                press += 1
                self.press_right()
                t0 = time.time()
                first = first if first is not None else t0
                while time.time() - t0 <= KEY_BOUND + KEY_LATE:
                    began = time.time()
                    try:
                        ok, detail = condition()
                    except Exception as e:  # a look that could not be taken is a look that failed
                        ok, detail = False, f"{type(e).__name__}: {e}"
                    if ok is None:  # not settled: the bound runs from now
                        t0 = began
                    elif ok:
                        tick = self.tick_since(max(looked - TICK_DRAWN_WITHIN_S, ticks_after))
                        if tick is not None:
                            self.say(f"  key: an advance tick came {press} presses in, before a new picture "
                                     f"({detail}): not judged, tried again")
                            return None, tick
                        what = "Right shows another picture" + (f" (pressed {press} times)" if press > 1 else "")
                        c = Check("key", what, KEY_BOUND, condition, t0)
                        self.record(c, began - t0, detail, first_miss)
                        return not c.failed, None
                    elif not first_miss:
                        first_miss = f"{began - t0:.2f} s: {detail}"
                    time.sleep(0.1)
        finally:
            self.key_pressing = False
        ticks = f", {press - steps} for ticks in {self.order}" if press > steps else ""
        self.record(Check("key", f"Right shows another picture (pressed {press} times{ticks})", KEY_BOUND, condition),
                    None, detail, first_miss)
        return False, None

    def record(self, c, took, detail, first_miss):
        """Records the outcome of check c: took (None: it never held), and says it."""
        c.took, c.detail, c.first_miss = took, detail, first_miss
        c.failed = took is None or took > c.bound
        self.results[c.kind].append((None if c.failed else c.took, c.what, c.detail))
        verdict = "FAILED" if c.failed else "ok"
        took = f"{c.took:.2f} s" if c.took is not None else f"not within {c.bound:g} s"
        self.say(f"  {verdict} {c.kind}: {c.what}: {took} (bound {c.bound:g} s): {c.detail}"
                 + (f" [first look that missed at {c.first_miss}]" if c.first_miss else ""))

    def wait_checks(self, checks):
        """Polls every check until it holds or its bound has passed; records each."""
        pending = list(checks)
        while pending:
            for c in list(pending):
                began = time.time()
                try:
                    ok, c.detail = c.condition()
                except Exception as e:  # a look that could not be taken is a look that failed
                    ok, c.detail = False, f"{type(e).__name__}: {e}"
                if not ok and not c.first_miss:
                    c.first_miss = f"{began - c.t0:.2f} s: {c.detail}"
                if ok is None:  # not settled: the bound runs from now
                    c.t0 = began
                elif ok:
                    c.took = max(0.0, began - c.t0)
                    c.failed = c.took > c.bound
                elif began - c.t0 > c.bound:
                    c.failed = True
                if c.took is not None or c.failed:
                    pending.remove(c)
                    self.record(c, c.took, c.detail, c.first_miss)
            time.sleep(0.1)

    # ---- faults ------------------------------------------------------------------------

    def fault_share(self):
        hang = self.rng.uniform(5, 40)
        self.say(f"share hangs for {hang:.0f} s")
        self.hang_active = True
        self.share.hang()
        time.sleep(hang)
        _, _, before, _, _ = self.look()
        self.share.answer()
        self.hang_active = False
        self.folder_settle_until = time.time() + FOLDER_SETTLE_S
        # The ticks went on while the share hung, each load failing: the cursor moved on by
        # one name a tick, and the first ticks after the answer may come to names that show
        # nothing new (still_names), one interval each.
        still = self.still_names()
        return [Check("share", f"a new picture after the share answers ({still} names show nothing new)",
                      (2 + still) * self.interval, self.new_picture(before))]

    def fault_sound(self):
        away = 30.0 if self.rng.randrange(4) == 0 else self.rng.uniform(1, 3)
        self.say(f"sound server killed, started again after {away:.0f} s")
        self.sound.kill()
        time.sleep(away)
        self.sound.start()
        return [Check("sound", "the music on the new server", 10.0, self.music_back())]

    def fault_screen(self):
        size = self.rng.choice([s for s in SIZES if s != self.screen()])
        self.say(f"screen becomes {size[0]}x{size[1]}")
        self.nested.resize(*size)
        return [Check("screen", f"window covers {size[0]}x{size[1]}, picture fitted", 1.0, self.covers_and_fitted(size))]

    def boundaries_today(self):
        now = self.fake_now().astimezone(ZONE)
        value = self.hours.get(f"zhou{now.isoweekday()}", self.hours.get("meitian"))
        out = []
        for part in value.split(","):
            for hhmm in part.split("-"):
                if hhmm != "24:00" and hhmm != "00:00":
                    out.append(now.replace(hour=int(hhmm[:2]), minute=int(hhmm[3:]), second=0))
        return out

    def fault_clock(self):
        now = self.fake_now().astimezone(ZONE)
        choices = ["+1h", "-1h", "across", "dst"]
        if self.expected_open() is False:
            choices += ["open"] * 8  # mostly open, so that the other checks have a show to look at
        if not self.boundaries_today():
            choices.remove("across")
        how = self.rng.choice(choices)
        # An hour of real time, not of the wall clock (which skips or repeats one at a change).
        if how == "+1h":
            target = (self.fake_now() + datetime.timedelta(hours=1)).astimezone(ZONE)
        elif how == "-1h":
            target = (self.fake_now() - datetime.timedelta(hours=1)).astimezone(ZONE)
        elif how == "across":
            boundary = self.rng.choice(self.boundaries_today())
            side = self.rng.choice([-1, 1]) if abs((boundary - now).total_seconds()) < 600 else (
                1 if boundary > now else -1)
            target = boundary + datetime.timedelta(seconds=side * self.rng.uniform(90, 300))
        elif how == "dst":
            target = self.rng.choice(DST_TARGETS)
        else:
            target = now.replace(hour=10, minute=self.rng.randrange(60))
        self.hours_may_change(lambda: self.set_clock(target))
        expected = self.expected_open(settled=False)
        self.say(f"clock {how}: {now:%a %d.%m. %H:%M:%S %Z} -> {target.astimezone(ZONE):%a %d.%m. %H:%M:%S %Z}"
                 f" ({'open' if expected else 'closed' if expected is False else 'boundary'})")
        return [Check("clock", "dark or showing as the hours say", 61.0, self.hours_say())]

    def fault_folder(self):
        actions = []
        for _ in range(self.rng.randint(1, 3)):
            action = self.rng.choice(["add", "remove", "rename", "half", "corrupt", "away"])
            goods = self.good_names()
            folder = self.pics_source
            if action == "add" and len(self.names) < 12:
                self.add_good()
            elif action == "remove" and len(goods) > 3:
                name = self.rng.choice(goods)
                os.remove(os.path.join(folder, name))
                del self.names[name]
            elif action == "rename" and goods:
                name = self.rng.choice(goods)
                new = f"r{self.rng.randrange(10000):04}.jpg"
                os.rename(os.path.join(folder, name), os.path.join(folder, new))
                self.names[new] = self.names.pop(name)
            elif action == "half" and len(goods) > 3:
                # a picture replaced by another, written in two halves some seconds apart
                name = self.rng.choice(goods)
                used = set(self.names.values())
                source = self.rng.choice([p for p in self.library if p not in used] or [self.names[name]])
                data = open(source, "rb").read()
                self.names[name] = None
                self.made_bad.add(name)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data[:len(data) // 2])
                    f.flush()
                    time.sleep(self.rng.uniform(1, 6))
                    f.write(data[len(data) // 2:])
                self.names[name] = source
            elif action == "corrupt" and len(self.names) < 12:
                name = f"bad{self.rng.randrange(1000):03}.jpg"
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"\xff\xd8\xff\xe0 not a picture after all" + os.urandom(self.rng.randrange(2000)))
                self.names[name] = None
                self.made_bad.add(name)
            elif action == "away":
                away = self.rng.uniform(2, 8)
                self.folder_away = True
                os.rename(folder, folder + ".away")
                time.sleep(away)
                os.rename(folder + ".away", folder)
                self.folder_away = False
                self.folder_settle_until = time.time() + FOLDER_SETTLE_S
                action = f"away {away:.0f} s"
            else:
                continue
            actions.append(action)
            self.folder_settle_until = time.time() + FOLDER_SETTLE_S
            time.sleep(self.rng.uniform(0.2, 2))
        self.say(f"folder: {', '.join(actions) or 'nothing'} ({len(self.good_names())} good, {len(self.names)} in all)")
        _, _, before, _, _ = self.look()
        # The show starts again from its first name once the rescan has seen the change and
        # the countdown has run; the names before a good one that is not on show yet (bad
        # files, the picture on show) cost an interval each.
        still = self.still_names()
        return [Check("folder", f"a picture of the folder as it is now, another than before ({still} names show nothing new)",
                      5 + 2 + (2 + still) * self.interval, self.new_picture(before, in_folder=True))]

    def fault_ini(self):
        old_interval, old_hours = self.interval, self.hours
        self.interval = self.rng.randint(3, 5)
        self.order = self.rng.choice(["正序", "逆序"])
        new_hours = self.rng.choice(HOURS)
        self.hours = new_hours
        data = self.settings()
        self.hours = old_hours
        half = self.rng.randrange(4) == 0
        self.say(f"opt.ini: qiehuan {self.interval}, {self.order}, hours {new_hours}{', half-written first' if half else ''}")
        if half:
            # cut after the interval, somewhere in the paths, the hours or the broker
            start = data.index(b"picpath")
            self.write_ini(data[:self.rng.randrange(start, len(data))])
            time.sleep(1.5)
        _, _, before, _, _ = self.look()

        def whole():
            self.hours = new_hours
            self.write_ini(data)
        self.hours_may_change(whole)
        still = self.still_names()
        return [Check("ini", "dark or showing as the new hours say", 61.0, self.hours_say()),
                Check("ini", f"a new picture at the new interval ({still} names show nothing new)",
                      5 + 2 + old_interval + (2 + still) * self.interval, self.new_picture(before))]

    def fault_broker(self):
        if self.rng.randrange(3) == 0:
            self.say("broker held with SIGSTOP for 20 s")
            self.broker.process.send_signal(signal.SIGSTOP)
            time.sleep(20)
            self.broker.process.send_signal(signal.SIGCONT)
        else:
            away = self.rng.uniform(2, 15)
            self.say(f"broker stopped for {away:.0f} s")
            self.broker.stop()
            time.sleep(away)
            self.broker.start()
        return [Check("broker", "online, state and screen topics right", 5.0, self.broker_right())]

    # ---- watching ----------------------------------------------------------------------

    def explained(self, line, now):
        # A bad picture is told when the show first comes to it, which may be long after
        # the churn that made it (the show closed meanwhile): its lines are its own.
        for name in self.made_bad:
            if line.startswith(f"lumivane: picture {os.path.join(self.share.mount, 'pics', name)}: "):
                return True
        if any(re.fullmatch(p, line) for p in STARTUP) and now - self.started < 60:
            return True
        if "remote control: connected to" in line:
            return any(k == "broker" for k, _, _ in self.active)
        for kind, start, end in self.active:
            if start <= now and (end is None or now <= end + EXPLAIN_AFTER):
                if any(re.fullmatch(p, line) for p in EXPLAINS[kind]):
                    return True
        return False

    def read_output(self):
        text = self.program.output_so_far()
        new, self.output_seen = text[self.output_seen:], len(text)
        now = time.time()
        for line in new.splitlines():
            if not line.strip():
                continue
            if self.explained(line, now):
                self.say(f"  stderr (explained): {line}")
            else:
                self.unexplained.append(line)
                self.say(f"  stderr UNEXPLAINED: {line}")

    def error_box_open(self):
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "Lumivane", check_rc=False)
        return [w for w in out.split() if window_property(w, "WM_NAME").strip().endswith('= "Lumivane"')]

    def sample_loop(self):
        while not self.stop_sampling.wait(self.args.sample):
            if not os.path.exists(f"/proc/{self.pid}") or self.program.process.poll() is not None:
                return
            try:
                rss, anon, heap = memory_kib(self.pid)
                fds, threads = fds_and_threads(self.pid)
            except OSError:
                return
            outstanding = self.share.outstanding()
            t = time.time() - self.started
            # What the program holds differs with music and without (its stream, its threads:
            # closed by the hours, or the sound server away) and with the screen's size
            # (pictures decoded for it): the slopes are taken within each. While the share
            # hangs its requests wait by design: that is a state of its own too.
            state = ("music" if self.streams() else "no music", self.screen(), "hang" if self.hang_active else "")
            self.samples.append((t, rss, anon, heap, fds, threads, outstanding, state))
            self.say(f"sample rss={rss} KB anon={anon} KB heap={heap} KB fds={fds} threads={threads} "
                     f"fuse_outstanding={outstanding} {state[0]} {state[1][0]}x{state[1][1]} {state[2]}")
            for box in self.error_box_open():
                self.error_boxes += 1
                self.say("  an error report box is open: FAILED; closed")
                run("xdotool", "windowactivate", "--sync", box, check_rc=False)
                run("xdotool", "key", "--window", box, "Return", check_rc=False)

    # ---- the run -----------------------------------------------------------------------

    def alive(self):
        return self.program.process.poll() is None and os.path.exists(f"/proc/{self.pid}")

    def run(self):
        print(f"field soak: seed {self.args.seed}, {self.args.minutes:g} minutes", flush=True)
        self.set_up()
        self.say(f"program pid {self.pid} on {self.nested.display}, screen {self.screen()}, "
                 f"clock {self.fake_now().astimezone(ZONE):%a %d.%m.%Y %H:%M %Z}")
        sampler = threading.Thread(target=self.sample_loop, daemon=True)
        sampler.start()
        end = self.started + self.args.minutes * 60
        next_fault = time.time() + 10
        died = False
        while time.time() < end:
            while time.time() < min(next_fault, end):
                self.read_output()
                time.sleep(0.5)
            if time.time() >= end:
                break
            if not self.alive():
                died = True
                break
            kinds = [self.rng.choice(KINDS)]
            if self.rng.randrange(5) == 0:
                kinds.append(self.rng.choice([k for k in KINDS if k != kinds[0]]))
            start = time.time()
            next_fault = start + self.rng.uniform(20, 60)
            entries = [[k, start, None] for k in kinds]
            self.active.extend(entries)
            threads = []
            for kind, entry in zip(kinds, entries):
                self.faults[kind] += 1

                def inject(kind=kind, entry=entry):
                    # Each fault's checks run as soon as it has ended, beside the other's.
                    own = getattr(self, "fault_" + kind)()
                    entry[2] = time.time()
                    self.wait_checks(own)
                threads.append(threading.Thread(target=inject))
                threads[-1].start()
            # A key midway through the fault (not while the share hangs or the folder is
            # away: a step then has no picture to show).
            time.sleep(3)
            if any(t.is_alive() for t in threads):
                self.key_answers()
            for t in threads:
                t.join()
            self.read_output()
            self.key_answers()
            if not self.alive():
                died = True
                break
            self.active = [a for a in self.active if a[2] is None or time.time() - a[2] < EXPLAIN_AFTER]
        time.sleep(1)
        self.read_output()
        died = died or not self.alive()
        self.stop_sampling.set()
        return self.report(died)

    def report(self, died):
        print()
        print(f"{'kind':<8} {'faults':>6} {'checks':>6} {'median s':>9} {'worst s':>8} {'failed':>6}")
        total_checks = failed = 0
        for kind in KINDS + ["key"]:
            taken = [r[0] for r in self.results[kind] if r[0] is not None]
            bad = sum(1 for r in self.results[kind] if r[0] is None)
            total_checks += len(self.results[kind])
            failed += bad
            faults = self.faults.get(kind, "-")
            med = f"{statistics.median(taken):.2f}" if taken else "-"
            worst = f"{max(taken):.2f}" if taken else "-"
            print(f"{kind:<8} {faults:>6} {len(self.results[kind]):>6} {med:>9} {worst:>8} {bad:>6}")
        slopes = {}
        half = [s for s in self.samples if s[0] >= self.samples[-1][0] / 2] if self.samples else []
        print()
        judged = self.args.minutes >= JUDGED_FROM_MINUTES
        print(f"slopes over the second half ({len(half)} samples of {len(self.samples)}, "
              f"{len({s[7] for s in half})} states of music, screen size and share hang), per hour; judged within the states, "
              f"the plain line beside it:")
        if not judged:
            print(f"  not judged: a run of {self.args.minutes:g} minutes is too short to tell a slope from noise "
                  f"(slopes are judged from {JUDGED_FROM_MINUTES} minutes on)")
        rose = []
        for index, label in enumerate(THRESHOLDS, start=1):
            groups = {}
            for s in half:
                groups.setdefault(s[7], []).append((s[0], s[index]))
            slope, error = fit_within(groups)
            if slope is None or len(half) < 3:
                print(f"  {label:<17} too few samples")
                if judged:
                    rose.append(label)
                continue
            plain, _ = fit_line([(s[0], s[index]) for s in half])
            slopes[label] = slope * 3600
            verdict = ("ROSE" if slope * 3600 > THRESHOLDS[label] else "flat") if judged else "not judged"
            if verdict == "ROSE":
                rose.append(label)
            print(f"  {label:<17} {half[0][index]:>9} -> {half[-1][index]:>9}  slope {slope * 3600:+10.1f}/h "
                  f"(+-{error * 3600:.1f}; plain {plain * 3600:+.1f}/h; threshold {THRESHOLDS[label]:+g}/h): {verdict}")
        if self.unexplained:
            print(f"unexplained lines on standard error: {len(self.unexplained)}")
            for line in self.unexplained[:20]:
                print("  " + line)
        if self.error_boxes:
            print(f"error report boxes seen: {self.error_boxes}")
        if died:
            print(f"the program died: status {self.program.process.poll()}")
        n = sum(self.faults.values())
        print(f"field soak: {n} faults, {total_checks - failed} recovered, {failed} failed; "
              f"RSS {slopes.get('RSS KB', float('nan')):+.0f} KB/h, fds {slopes.get('fds', float('nan')):+.1f}, "
              f"threads {slopes.get('threads', float('nan')):+.1f}{'' if judged else ' (slopes not judged)'}"
              f"{'; the program died' if died else ''}"
              f"{f'; {len(self.unexplained)} unexplained lines' if self.unexplained else ''}"
              f"{f'; {self.error_boxes} error boxes' if self.error_boxes else ''}; seed {self.args.seed}")
        ok = not died and failed == 0 and not rose and not self.unexplained and not self.error_boxes
        return 0 if ok else 1


def main(argv):
    parser = argparse.ArgumentParser(prog="soak.py EXE --mode field", description=__doc__.split("\n")[0])
    parser.add_argument("executable")
    parser.add_argument("--mode", choices=["field"])
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--sample", type=float, default=10.0, help="seconds between samples")
    args = parser.parse_args(argv)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 1 << 31)
    if not fuse_available():
        fail("needs FUSE (/dev/fuse, fusermount3)")
    soak = FieldSoak(args)
    try:
        return soak.run()
    finally:
        soak.tear_down()
