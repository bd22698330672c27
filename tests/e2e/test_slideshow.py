"""The real program advancing through three pictures of different shapes every two seconds:
each shows fitted and centred over the near-black backdrop, with exactly the bounds of
the fit, in playlist order."""

import sys
import time

from lumivane_e2e import Program, Screenshot, fit, check, fail, make_jpeg, screen_size

BACKDROP = (1, 0, 6)
# name, size, colour: wide enough apart that a JPEG's colour error cannot confuse them.
PICTURES = [
    ("1-classic.jpg", (800, 600), (200, 40, 30)),
    ("2-tall.jpg", (1000, 2000), (30, 190, 60)),
    ("3-wide.jpg", (4000, 1000), (40, 70, 210)),
]


def near(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def extent(pixels, colour):
    """First and last index in a run of pixels that is not the backdrop, with every pixel
    between of the given colour; None when none differs."""
    inside = [i for i, p in enumerate(pixels) if p != BACKDROP]
    if not inside:
        return None
    first, last = inside[0], inside[-1]
    if not all(near(p, colour) for p in pixels[first:last + 1]):
        return "mixed"
    return first, last


def state_of(shot, sw, sh):
    """Which picture the screen shows and where: (index, bounds), or (None, None) for the
    backdrop alone."""
    centre = shot.pixel(sw // 2, sh // 2)
    if centre == BACKDROP:
        return None, None
    for i, (_, _, colour) in enumerate(PICTURES):
        if near(centre, colour):
            row = extent([shot.pixel(x, sh // 2) for x in range(sw)], colour)
            col = extent([shot.pixel(sw // 2, y) for y in range(sh)], colour)
            if row in (None, "mixed") or col in (None, "mixed"):
                fail(f"picture {i} is not one clean rectangle: row {row}, column {col}")
            return i, (row[0], col[0], row[1] - row[0] + 1, col[1] - col[0] + 1)
    fail(f"unexpected colour {centre} at the centre")


program = Program(sys.argv[1])
try:
    for name, (w, h), colour in PICTURES:
        make_jpeg(f"{program.pics}/{name}", w, h, "rgb({},{},{})".format(*colour))
    program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics})
    program.start()
    sw, sh = screen_size()

    # Watch the screen through the first tick (3 s after start) and four more. Two seconds
    # a picture leave room for a screenshot that a busy machine makes slow.
    seen = []  # (index, bounds) in the order they appeared
    deadline = time.time() + 12.5
    while time.time() < deadline:
        shot = Screenshot()
        index, bounds = state_of(shot, sw, sh)
        corners = [shot.pixel(0, 0), shot.pixel(sw - 1, 0), shot.pixel(0, sh - 1), shot.pixel(sw - 1, sh - 1)]
        if not all(c == BACKDROP for c in corners):
            fail(f"backdrop missing in a corner: {corners}")
        if not seen or seen[-1][0] != index:
            seen.append((index, bounds))
    print("seen:", seen)

    order = [index for index, _ in seen]
    check(order[0] is None, "nothing but the backdrop before the first tick")
    shown = [i for i in order if i is not None]
    check(shown[:4] == [0, 1, 2, 0], f"the pictures come in playlist order and wrap around ({shown})")
    check(None not in order[1:], "once a picture shows, the backdrop never shows alone again")
    for index, bounds in seen[1:]:
        _, (w, h), _ = PICTURES[index]
        expected = fit(sw, sh, w, h)
        check(bounds == expected, f"{PICTURES[index][0]} ({w}x{h}) lies at {expected}")
    check(program.process.poll() is None, "the program keeps running")
finally:
    program.stop()
