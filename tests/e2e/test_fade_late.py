"""Fades that cannot keep up: the real program with guodu=1 drawing through Mesa's softpipe
(software OpenGL far slower than a frame period at this size). The first late fade is told
once; after three late fades in a row the pictures cut, told once, and the changes that
follow show no blend; a new start (the window made anew by Escape) fades again."""

import os
import sys
import time

from lumivane_e2e import Program, Screenshot, check, make_jpeg, output_lines, run, screen_size, wait_for

COLOURS = [(230, 20, 20), (20, 20, 230), (20, 230, 20)]
LATE = "a fade between pictures drew late"
CUTTING = "three fades in a row drew late: the pictures cut instead of fading until the show starts again"


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def blended(sw, sh):
    """Whether the screen's centre is a blend of two pictures rather than one of them."""
    centre = Screenshot().pixel(sw // 2, sh // 2)
    return not any(near(centre, c) for c in COLOURS), centre


program = Program(sys.argv[1])
for i, colour in enumerate(COLOURS):
    make_jpeg(f"{program.pics}/{i}.jpg", 1600, 900, "rgb({},{},{})".format(*colour))
program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics})
with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
    f.write(b"[xiaoguo]\r\nguodu=1\r\n")
try:
    program.start(env=dict(os.environ, GALLIUM_DRIVER="softpipe"))
    sw, sh = screen_size()
    cut = wait_for(lambda: output_lines(program, CUTTING), 30)
    check(cut, "three late fades in a row make the pictures cut, told")
    # The changes from here on cut: no screenshot over three ticks shows a blend.
    seen = [blended(sw, sh) for _ in range(40) if time.sleep(0.15) is None]
    check(not any(b for b, _ in seen), f"after that the pictures cut ({[c for b, c in seen if b][:3]})")
    check(len(output_lines(program, LATE)) == 1, "the first late fade was told, once")
    check(len(output_lines(program, CUTTING)) == 1, "the cut was told once")

    # Escape makes the window anew and starts the show again: it fades again.
    run("xdotool", "key", "Escape")
    check(wait_for(lambda: blended(sw, sh)[0], 15, step=0.05), "after a new start the pictures fade again")
finally:
    program.stop()
