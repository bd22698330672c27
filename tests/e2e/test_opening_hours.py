"""The real program with opening hours and a wall clock moved by libfaketime: it starts ten
seconds before closing time; after its first tick (3 s) a step by hand shows the second
of three pictures, and the next tick (a minute later) falls due while closed. At closing the screen turns black (the backdrop alone), the music stops (no stream, the
null sink's monitor silent), the X screen saver is no longer held off, and the context
menu still opens. A minute later the show opens again: the same picture, fitted as
before, the music back and the screen saver held off again; the slow advance tick, which
fell due while closed, has not moved the show on.

Screenshots before closing, while closed and after opening are kept where
LUMIVANE_SHOTS names a folder."""

import array
import os
import subprocess
import sys
import time

from lumivane_e2e import (DISPLAY_POWER_NOTE, MUSIC, Program, Screenshot, check, fail, faketime_env, fit, make_jpeg, playing_streams, run,
                          screen_notes, screen_size)
from x11probe import SCREEN_SAVER_ON, Display

BACKDROP = (1, 0, 6)
PICTURES = [
    ("1.jpg", (800, 600), (200, 40, 30)),
    ("2.jpg", (1000, 2000), (30, 190, 60)),
    ("3.jpg", (4000, 1000), (40, 70, 210)),
]
# Monday 3 June 2024 in Berlin (summer time): open until noon, closed for one minute.
ZONE = "Europe/Berlin"
START = "2024-06-03 11:59:40"
HOURS = "08:00-12:00,12:01-20:00"


def near(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def sink_peak(seconds, tries=3):
    """The loudest sample the sound server's default sink played over the next seconds;
    None when nothing could be recorded. parec on a busy machine sometimes records nothing
    in a short window: it is asked again, up to tries times."""
    for _ in range(tries):
        peak = record_peak(seconds)
        if peak is not None:
            return peak
    return None


def record_peak(seconds):
    recorder = subprocess.Popen(["parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=44100",
                                 "--channels=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    recorder.terminate()
    data = recorder.communicate()[0]
    samples = array.array("h", data[:len(data) // 2 * 2])
    # The first blocks may still be what the sink had played before.
    samples = samples[len(samples) // 4:]
    return max((abs(s) for s in samples), default=None) if samples else None


def picture_on_screen(shot, sw, sh):
    """(index, bounds) of the picture at the screen's centre, (None, None) for the
    backdrop alone over the whole screen."""
    centre = shot.pixel(sw // 2, sh // 2)
    for i, (_, _, colour) in enumerate(PICTURES):
        if near(centre, colour):
            return i, shot.bounds_not(BACKDROP)
    if shot.bounds_not(BACKDROP) is None:
        return None, None
    fail(f"neither a picture nor the backdrop alone: {centre} at the centre, {shot.bounds_not(BACKDROP)} not backdrop")


def shot_path(name):
    folder = os.environ.get("LUMIVANE_SHOTS")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def wait_for(predicate, seconds, step=0.3):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


display = Display()
program = Program(sys.argv[1])
try:
    sw, sh = screen_size()
    run("xset", "s", "2", "0")
    for name, (w, h), colour in PICTURES:
        make_jpeg(os.path.join(program.pics, name), w, h, "rgb({},{},{})".format(*colour))
    # After the first tick, one a minute: the second falls due while the show is closed.
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "60", "picpath": program.pics, "musicpath": MUSIC})
    with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
        f.write(f"[yingye]\r\nmeitian={HOURS}\r\n".encode())
    started = time.time()
    window = program.start(env=faketime_env(START, ZONE))

    # The first tick shows the first picture; a step by hand the second.
    first = wait_for(lambda: picture_on_screen(Screenshot(), sw, sh)[0] == 0, 8)
    check(first, "the first tick shows the first picture")
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "Right")
    time.sleep(1.0)
    before = Screenshot(shot_path("1-before-closing.png"))
    index, bounds = picture_on_screen(before, sw, sh)
    check(index == 1, f"before closing the second picture shows ({index})")
    _, (w, h), _ = PICTURES[1]
    check(bounds == fit(sw, sh, w, h), f"fitted and centred ({bounds})")
    check(playing_streams(program.process.pid) == 1, "the music plays")
    peak = sink_peak(1.5)
    check(peak is not None and peak > 1000, f"the sink plays sound ({peak})")
    check(display.screen_saver_state() != SCREEN_SAVER_ON, "the screen saver is held off")
    check(time.time() - started < 19, "all that before noon on the program's clock")

    # Noon: closed.
    black = wait_for(lambda: picture_on_screen(Screenshot(), sw, sh)[0] is None, 30)
    closed_at = time.time() - started
    check(black, f"the screen turns black at closing, {closed_at:.1f} s after start")
    check(closed_at > 18, "not before noon")
    closed = Screenshot(shot_path("2-closed.png"))
    check(closed.bounds_not(BACKDROP) is None, "while closed: the backdrop alone over the whole screen")
    check(wait_for(lambda: playing_streams(program.process.pid) == 0, 5), "while closed: no music stream")
    peak = sink_peak(1.5)
    check(peak is not None and peak < 50, f"while closed: the sink is silent ({peak})")
    check(wait_for(lambda: display.screen_saver_state() == SCREEN_SAVER_ON, 6, 0.1),
          "while closed: the screen saver comes on after its 2 s")
    dpms = display.dpms_level()
    print(f"DPMS on this server: {dpms if dpms is not None else 'none'}")

    # The context menu still opens over the dark show, and Escape closes it again.
    run("xdotool", "mousemove", "100", str(sh - 200), "click", "3")
    menu = wait_for(lambda: Screenshot().bounds_not(BACKDROP), 5)
    check(menu is not None, f"while closed: a right click opens the context menu ({menu})")
    run("xdotool", "key", "Escape")
    check(wait_for(lambda: Screenshot().bounds_not(BACKDROP) is None, 5), "Escape closes the menu, the screen is black again")
    check(wait_for(lambda: display.screen_saver_state() == SCREEN_SAVER_ON, 6, 0.1),
          "the screen saver comes on again while closed")

    # 12:01: open again.
    shown = wait_for(lambda: picture_on_screen(Screenshot(), sw, sh)[0] is not None, 75)
    opened_at = time.time() - started
    check(shown, f"the show opens again, {opened_at:.1f} s after start")
    check(opened_at > 75, "not before 12:01")
    after = Screenshot(shot_path("3-after-opening.png"))
    index, bounds = picture_on_screen(after, sw, sh)
    check(index == 1 and bounds == fit(sw, sh, w, h), f"after opening: the same picture, fitted as before ({index}, {bounds})")
    check(display.screen_saver_state() != SCREEN_SAVER_ON, "after opening: the screen saver is off")
    check(wait_for(lambda: playing_streams(program.process.pid) == 1, 5), "after opening: the music plays again")
    peak = sink_peak(1.5)
    check(peak is not None and peak > 1000, f"after opening: the sink plays sound ({peak})")
    time.sleep(3)
    check(display.screen_saver_state() != SCREEN_SAVER_ON, "after opening: the screen saver is held off again")
    check(program.process.poll() is None, "the program runs on")
    program.stop()
    power = [line for line in program.output().splitlines() if DISPLAY_POWER_NOTE.fullmatch(line)]
    check(len(power) == 1 and ("X11 DPMS" in power[0]) == (dpms is not None),
          f"the display power told once at start, DPMS where the server has it ({power})")
    notes, others = screen_notes(program.output())
    check(len(notes) == 1 and others == [], f"nothing on standard error but the screen at start-up ({notes + others!r})")
finally:
    program.stop()
    run("xset", "s", "default", check_rc=False)
    run("xset", "s", "reset", check_rc=False)
    display.close()
