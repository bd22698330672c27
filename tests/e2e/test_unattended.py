"""The real program left alone on an X display with a two-second screen saver: the server
reports its screen saver off for as long as the show runs and on again soon after the
program ends; the pointer over the show goes blank after a few still seconds and comes
back on a move and over the open context menu; standard error tells each failure once."""

import os
import subprocess
import sys
import time

from lumivane_e2e import Program, check, fail, make_jpeg, run, screen_notes, screen_size
from x11probe import SCREEN_SAVER_ON, Display


def wait_for_state(display, state, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if display.screen_saver_state() == state:
            return True
        time.sleep(0.1)
    return False


display = Display()
program = Program(sys.argv[1])
try:
    sw, sh = screen_size()
    run("xset", "s", "2", "0")
    # Without the program the probe sees the screen saver come on.
    run("xset", "s", "reset")
    check(wait_for_state(display, SCREEN_SAVER_ON, 5), "without the program the screen saver comes on after 2 s")
    run("xset", "s", "reset")

    make_jpeg(os.path.join(program.pics, "a.jpg"), 800, 600, "#3080c0")
    with open(os.path.join(program.pics, "bad.jpg"), "w") as f:
        f.write("not a picture\n")
    missing_music = os.path.join(program.dir, "missing.mp3")
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "1", "picpath": program.pics,
                       "musicpath": missing_music})
    window = program.start()
    run("xdotool", "mousemove", str(sw // 2), str(sh // 2))

    # Eight seconds: four times the screen saver's timeout, four rounds of the folder.
    states = []
    deadline = time.time() + 8
    while time.time() < deadline:
        states.append(display.screen_saver_state())
        time.sleep(0.2)
    check(states and all(s != SCREEN_SAVER_ON for s in states),
          f"the screen saver stays off while the show runs ({len(states)} samples, states {sorted(set(states))})")

    # The pointer: it has rested over the show for eight seconds.
    check(display.pointer_pixels_visible() == 0, "the pointer is blank over the show after resting")
    run("xdotool", "mousemove", str(sw // 2 + 7), str(sh // 2 + 5))
    time.sleep(0.3)
    check(display.pointer_pixels_visible() > 0, "a move brings the pointer back at once")
    time.sleep(4)
    check(display.pointer_pixels_visible() == 0, "blank again after four still seconds")
    x, y = 100, sh - 200
    run("xdotool", "mousemove", str(x), str(y), "click", "3")
    time.sleep(0.5)
    run("xdotool", "mousemove", str(x + 30), str(y + 10))
    time.sleep(4)
    check(display.pointer_pixels_visible() > 0, "the pointer shows over the open context menu after four still seconds")

    # Exit through the menu: its last entry, then Yes.
    run("xdotool", "key", "Up", "Return")
    time.sleep(1.0)
    run("xdotool", "key", "Return")
    try:
        status = program.process.wait(10)
    except subprocess.TimeoutExpired:
        fail("the program did not end through its menu")
    check(status == 0, f"the program ended with status 0 ({status})")
    run("xset", "s", "reset")
    check(wait_for_state(display, SCREEN_SAVER_ON, 5), "the screen saver comes on again after the program ended")

    notes, lines = screen_notes(program.output())
    bad = os.path.join(program.pics, "bad.jpg")
    check(sum(1 for l in lines if l.startswith(f"lumivane: picture {bad}: Not a JPEG file")) == 1,
          "the failing picture is told once in eight rounds")
    check(sum(1 for l in lines if l.startswith(f"lumivane: music {missing_music}: ")) == 1,
          "the missing music file is told once")
    check(len(lines) == 2 and len(notes) == 1, f"nothing else on standard error but the screen at start-up ({notes + lines})")
finally:
    program.stop()
    run("xset", "s", "default", check_rc=False)
    run("xset", "s", "reset", check_rc=False)
    display.close()
