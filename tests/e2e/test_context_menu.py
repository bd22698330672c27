"""The context menu of the real program: a right click on the slide and on the backdrop
opens it at the mouse; Exit asks its question and Yes ends the program with status 0,
writing nothing."""

import os
import subprocess
import sys
import time

from lumivane_e2e import MUSIC, Program, Screenshot, check, fail, make_jpeg, run, screen_notes, screen_size, window_property

BACKDROP = (1, 0, 6)


def light_pixels(shot, left, top, width, height):
    """How many pixels of the box are light grey or white (a menu), as menus are drawn."""
    count = 0
    for y in range(top, min(top + height, shot.height)):
        for x in range(left, min(left + width, shot.width)):
            r, g, b = shot.pixel(x, y)
            if r > 200 and g > 200 and b > 200:
                count += 1
    return count


def save_as(name):
    folder = os.environ.get("LUMIVANE_E2E_SHOTS")
    return os.path.join(folder, name) if folder else None


def other_windows(program, main):
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(program.process.pid), check_rc=False)
    return [w for w in out.split() if w != main]


program = Program(sys.argv[1])
try:
    for name in ("a.jpg", "b.jpg"):
        make_jpeg(os.path.join(program.pics, name), 800, 600, "#3080c0")
    # With the music playing, so that the exit also closes a real player.
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": program.pics, "musicpath": MUSIC})
    with open(os.path.join(program.dir, "opt.ini"), "rb") as f:
        ini_before = f.read()
    files_before = sorted(os.listdir(program.dir))

    window = program.start()
    time.sleep(1.0)
    sw, sh = screen_size()
    # (400, 200) lies on the slide view in its stored bounds and fitted alike; the left
    # edge near the bottom is backdrop either way.
    for where, (x, y) in (("the slide", (400, 200)), ("the backdrop", (100, sh - 200))):
        before = Screenshot()
        check(light_pixels(before, x, y, 300, 60) == 0, f"no menu near {where} before the click")
        run("xdotool", "mousemove", str(x), str(y), "click", "3")
        time.sleep(0.8)
        shot = Screenshot(save_as(f"menu-{x}-{y}.png"))
        check(light_pixels(shot, x + 2, y + 2, 300, 60) > 300 * 60 // 2,
              f"a right click on {where} opens the menu at the mouse")
        check(light_pixels(shot, 0, 0, max(x - 5, 0), sh) < 50, "the menu lies right of the mouse")
        run("xdotool", "key", "Escape")
        time.sleep(0.5)
        check(light_pixels(Screenshot(), x + 2, y + 2, 300, 60) == 0, "Escape closes the menu")
    extents = window_property(window, "_NET_FRAME_EXTENTS")
    check("= 0, 0, 0, 0" in extents, "the Escape that closed the menu did not reach the window")

    # Exit: the last entry of the menu, then Yes.
    run("xdotool", "mousemove", "100", str(sh - 200), "click", "3")
    time.sleep(0.8)
    run("xdotool", "key", "Up", "Return")
    deadline = time.time() + 10
    question = []
    while time.time() < deadline and not question:
        question = [w for w in other_windows(program, window) if "提示" in window_property(w, "_NET_WM_NAME")]
        time.sleep(0.2)
    check(bool(question), "Exit asks its question in a box captioned 提示")
    Screenshot(save_as("question.png"))
    check(program.process.poll() is None, "the program waits for the answer")
    run("xdotool", "windowactivate", "--sync", question[0], check_rc=False)
    run("xdotool", "key", "Return")  # Yes is the default button
    try:
        status = program.process.wait(10)
    except subprocess.TimeoutExpired:
        fail("the program did not end after Yes")
    check(status == 0, f"Yes ends the program with status 0 (status {status})")
    notes, others = screen_notes(program.output())
    check(len(notes) == 1 and others == [], f"no notice on the way out, the screen told at start-up ({notes + others!r})")
    with open(os.path.join(program.dir, "opt.ini"), "rb") as f:
        check(f.read() == ini_before, "opt.ini is untouched")
    check(sorted(os.listdir(program.dir)) == files_before, "nothing new in the program folder")
finally:
    program.stop()
