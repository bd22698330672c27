"""The real program on a picture folder that stops answering (a FUSE folder whose every
operation waits while a flag is set): the window keeps answering during a hang at a
tick that takes the decode-ahead, at a key step, at a rescan, at start-up and at the
first Escape; no threads pile up; the show resumes by itself when the folder answers
again, also after a hang of many ticks with keys pressed in it, and a key steps at once
then; a screen that changes during a hang has the picture on show fitted to it within a
second; Exit and SIGTERM end it within about a second while a read is stuck."""

import os
import signal
import sys
import time

from hanging_share import HangingShare, centre_picture, coloured_pictures, fuse_available, pictures_seen
from lumivane_e2e import (MUSIC, Program, Screenshot, check, ends_within, fail, fit, follows, framed, make_jpeg,
                          picture_box, playing_streams, run, screen_size, wait_for, window_geometry)
from nested_x import NestedX

def menu_open_near(x, y):
    shot = Screenshot()
    light = 0
    for yy in range(y + 2, min(y + 62, shot.height)):
        for xx in range(x + 2, min(x + 302, shot.width)):
            r, g, b = shot.pixel(xx, yy)
            light += r > 200 and g > 200 and b > 200
    return light > 300 * 60 // 2


def menu_answers(what):
    """A right click opens the context menu within the load bound and a little; Escape closes it."""
    sw, sh = screen_size()
    x, y = 100, sh - 200
    t0 = time.time()
    run("xdotool", "mousemove", str(x), str(y), "click", "3")
    opened = wait_for(lambda: menu_open_near(x, y), 3.0)
    took = time.time() - t0
    check(opened, f"{what}: the context menu opens ({took:.1f} s)")
    run("xdotool", "key", "Escape")
    check(wait_for(lambda: not menu_open_near(x, y), 3.0), f"{what}: Escape closes the menu")
    # A menu that has just closed may still hold the X server's pointer grab for a moment;
    # a right click in that moment opens no menu (Qt cannot grab for the new one), which
    # says nothing about the show. Give the grab back before the next input.
    time.sleep(0.5)


def threads(program):
    return len(os.listdir(f"/proc/{program.process.pid}/task"))


def run_hang_while_showing(executable):
    share = HangingShare(coloured_pictures)
    program = Program(executable, {"biaozhi": "正序", "daojs": "2", "qiehuan": "1", "picpath": share.mount,
                                   "musicpath": MUSIC})
    try:
        window = program.start()
        check(wait_for(centre_picture, 10) is not None, "the show runs from the FUSE folder")
        time.sleep(4)  # the pictures have settled: each tick now takes the one decoded ahead
        share.hang()
        time.sleep(3.5)  # a tick's load waits its bound and fails; the rescan is stuck
        check(program.process.poll() is None, "hang at the ticks and the rescan: the program runs")
        shown = centre_picture()
        check(shown is not None, f"the last picture stays on screen ({shown})")
        menu_answers("hang at the ticks and the rescan")
        check(playing_streams(program.process.pid) >= 1, "the music goes on")
        run("xdotool", "key", "Right")  # a key step that loads itself
        menu_answers("hang at a key step")
        before = threads(program)
        time.sleep(4)
        check(threads(program) == before, f"no threads pile up during the hang ({before})")

        share.answer()
        seen = pictures_seen(8)
        check(len(seen) >= 2, f"the show resumes by itself when the folder answers ({sorted(seen)})")

        share.hang()
        time.sleep(2)
        run("xdotool", "windowactivate", "--sync", window, check_rc=False)
        t0 = time.time()
        run("xdotool", "key", "Escape")  # the first Escape runs the show handler again
        check(wait_for(lambda: framed(program), 8), f"hang at the first Escape: the window gets its frame ({time.time() - t0:.1f} s)")
        menu_answers("hang after the first Escape")

        # Exit: the last entry of the menu, then Yes, while reads are stuck.
        sw, sh = screen_size()
        run("xdotool", "mousemove", "100", str(sh - 200), "click", "3")
        time.sleep(0.8)
        run("xdotool", "key", "Up", "Return")
        time.sleep(1.0)
        boxes = run("xdotool", "search", "--onlyvisible", "--name", "提示", check_rc=False).split()
        check(bool(boxes), "Exit asks its question")
        run("xdotool", "windowactivate", "--sync", boxes[0], check_rc=False)
        run("xdotool", "key", "Return")
        took = ends_within(program, 5)
        check(took is not None and took < 1.5, f"Yes ends the program while a read is stuck ({took} s)")
        check(program.process.returncode == 0, f"with status 0 ({program.process.returncode})")
    finally:
        program.stop()
        share.close()


def run_hang_at_start(executable):
    share = HangingShare(coloured_pictures)
    program = Program(executable, {"biaozhi": "正序", "daojs": "2", "qiehuan": "1", "picpath": share.mount})
    try:
        share.hang()
        t0 = time.time()
        program.start()
        check(time.time() - t0 < 8, f"hang at start-up: the window shows ({time.time() - t0:.1f} s)")
        menu_answers("hang at start-up")
        check(centre_picture() is None, "nothing is shown while the folder does not answer")
        share.answer()
        # The folder watch fills the playlist: a rescan within 5 s, then daojs seconds.
        check(wait_for(centre_picture, 12) is not None, "the show starts by itself when the folder answers")
        share.hang()
        time.sleep(2.5)
        program.process.send_signal(signal.SIGTERM)
        took = ends_within(program, 5)
        check(took is not None and took < 1.0, f"SIGTERM ends the program while a read is stuck ({took} s)")
    finally:
        program.stop()
        share.close()


# More pictures than a long hang has ticks and keys, so no step during it comes back to the
# picture on show: each of them, with its own colour.
MANY = {f"p{i:02}.jpg": (40 + 80 * (i % 3), 40 + 80 * (i // 3 % 3), 40 + 80 * (i // 9)) for i in range(16)}


def many_pictures(folder):
    for name, (r, g, b) in MANY.items():
        make_jpeg(os.path.join(folder, name), 800, 600, f"rgb({r},{g},{b})")


def another_than(*names):
    """A look for the follows helper: a picture of MANY other than names is on screen."""
    def look():
        now = centre_picture(MANY)
        return now is not None and now not in names, now
    return look


def run_long_hang_with_keys(executable):
    """A hang of many ticks with keys pressed in it: once the folder answers, the next
    tick shows its picture and a key steps at once (no failure of the hang is kept, no
    step waits behind the reads that were stuck)."""
    share = HangingShare(many_pictures)
    interval = 3
    program = Program(executable, {"biaozhi": "正序", "daojs": "2", "qiehuan": str(interval), "picpath": share.mount})
    try:
        window = program.start()
        check(wait_for(lambda: centre_picture(MANY), 10) is not None, "the show runs from the FUSE folder")
        share.hang()
        run("xdotool", "windowactivate", "--sync", window, check_rc=False)
        for _ in range(3):
            time.sleep(7)
            run("xdotool", "key", "Right")
        time.sleep(4)  # 25 s in all: 7 ticks or more, and 3 keys
        before = centre_picture(MANY)
        check(before is not None, f"the last picture stays on screen during the hang ({before})")
        share.answer()
        shown = follows("a new picture after the folder answers", another_than(before), within=2 * interval)
        # Right just after a tick, so that no tick comes within its second.
        stepped_from = follows("the next tick", another_than(shown), within=interval + 1)
        run("xdotool", "key", "Right")
        follows("Right after the folder answered shows another picture", another_than(stepped_from), within=1.0)
    finally:
        program.stop()
        share.close()


def run_screen_change_while_hung(executable):
    """The screen changes while the folder hangs, the picture on show just read for the old
    screen: within a second the window covers the new screen and the picture is fitted to
    it, drawn from what the program holds (the read for the new screen waits for the
    folder, and the fit does not wait for that read). Once the folder answers, it stays
    fitted."""
    wide = (2400, 600)

    def one_wide_picture(folder):
        make_jpeg(os.path.join(folder, "wide.jpg"), *wide, "rgb(200,40,40)")

    def covered_and_fitted(window, w, h):
        def look():
            geometry = window_geometry(window)
            box = picture_box(Screenshot(), 0, 0, w, h)
            expected = fit(w, h, *wide)
            return geometry == (0, 0, w, h) and box == expected, f"window {geometry}, picture box {box}, fit {expected}"
        return look

    share = HangingShare(one_wide_picture)
    with NestedX(1920, 1080) as nested:
        display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = nested.display
        # qiehuan 0: the first tick shows the picture, then the show stands still.
        program = Program(executable, {"biaozhi": "正序", "daojs": "2", "qiehuan": "0", "picpath": share.mount})
        try:
            window = program.start()
            follows("the picture fills the 1920x1080 screen", covered_and_fitted(window, 1920, 1080), within=8)
            for size in ((1280, 720), (1080, 1920)):
                share.hang()
                nested.resize(*size)
                follows(f"{size[0]}x{size[1]} while the folder hangs: the window covers the screen, the picture fitted",
                        covered_and_fitted(window, *size))
                time.sleep(2)  # the read for the new screen has given up
                check(program.process.poll() is None, "the program runs")
                share.answer()
                follows(f"{size[0]}x{size[1]} once the folder answers: still fitted", covered_and_fitted(window, *size),
                        within=2)
        finally:
            program.stop()
            share.close()
            os.environ["DISPLAY"] = display


if not fuse_available():
    fail("needs /dev/fuse and fuse3 (scripts/test installs it)")
run_hang_while_showing(sys.argv[1])
run_hang_at_start(sys.argv[1])
run_long_hang_with_keys(sys.argv[1])
run_screen_change_while_hung(sys.argv[1])
