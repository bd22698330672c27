"""The real program with [xiaoguo] guodu=1 fading from a red picture to a blue one of
another shape: a screenshot in the middle of the fade shows a blend of both over the whole
area the two pictures cover, and the screen before and after the fade is, pixel for pixel,
what the program without fades shows of each picture. A step key pressed during a fade
ends it: the next screenshot shows the key's picture alone."""

import os
import sys
import time

from lumivane_e2e import BACKDROP, Program, Screenshot, check, fit, make_jpeg, run, screen_size

# A 4:3 red picture (side bands of backdrop at 16:9) and a 16:9 blue one (the whole screen),
# so the fade's area is the union of two different fits.
RED = ("1-red.jpg", (1200, 900), "rgb(230,20,20)")
BLUE = ("2-blue.jpg", (1600, 900), "rgb(20,20,230)")
# Of the red one's shape: a fade to it and a key from it to red keep the same bounds.
GREEN = ("3-green.jpg", (1200, 900), "rgb(20,230,20)")


def start(fade):
    program = Program(sys.argv[1])
    for name, (w, h), colour in (RED, BLUE, GREEN):
        make_jpeg(f"{program.pics}/{name}", w, h, colour)
    program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "3", "picpath": program.pics})
    if fade is not None:
        with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
            f.write(f"[xiaoguo]\r\nguodu={fade}\r\n".encode())
    program.start()
    return program


def kind(shot, red_box, sw, sh):
    """What a screenshot shows: "red", "green", "blue" (a clean picture: near its colour
    inside its fit, backdrop around it), "backdrop", or "mix"."""
    centre = shot.pixel(sw // 2, sh // 2)
    side = shot.pixel(red_box[0] // 2, sh // 2)  # left of the red picture, inside the blue one
    if centre[0] > 200 and centre[1] < 50 and centre[2] < 50 and side == BACKDROP:
        return "red"
    if centre[1] > 200 and centre[0] < 50 and centre[2] < 50 and side == BACKDROP:
        return "green"
    if centre[2] > 200 and centre[0] < 50 and side[2] > 200:
        return "blue"
    if centre == BACKDROP and side == BACKDROP:
        return "backdrop"
    return "mix"


def watch(program, red_box, sw, sh, seconds, stop=None):
    """Screenshots for seconds: (time, kind, shot) each; stop(kind) ends the watch early."""
    shots = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        shot = Screenshot()
        k = kind(shot, red_box, sw, sh)
        shots.append((time.time(), k, shot))
        if stop and stop(k):
            break
    return shots


sw, sh = screen_size()
red_box = fit(sw, sh, *RED[1])

# Today's frames: the program without fades, red at the first tick (3 s), blue at the next,
# green at the third.
program = start(None)
try:
    shots = watch(program, red_box, sw, sh, 9.5)
    kinds = [k for _, k, _ in shots]
    check("mix" not in kinds, f"without guodu the pictures cut ({sorted(set(kinds))})")
    reference = {k: s.pixels for _, k, s in shots if k in ("red", "blue")}
    check(set(reference) == {"red", "blue"}, "both pictures seen without fades")
finally:
    program.stop()

def exact(shot):
    """Which of today's frames the screenshot is, pixel for pixel, or None."""
    for k, pixels in reference.items():
        if shot.pixels == pixels:
            return k
    return None


def blend_error(shot):
    """How far the screenshot is from a blend of today's red and blue frames at one
    progress, the one its centre shows: the largest difference of a sampled pixel in any
    channel, over the whole screen (inside the red picture a blend of red and blue, beside
    it of the backdrop and blue). The progress and the error."""
    red, blue = reference["red"], reference["blue"]
    c = ((sh // 2) * sw + sw // 2) * 3 + 2  # the blue channel at the centre
    t = (shot.pixels[c] - red[c]) / (blue[c] - red[c])
    worst = 0
    for y in range(0, sh, 37):
        for x in range(0, sw, 41):
            i = (y * sw + x) * 3
            for ch in range(3):
                want = red[i + ch] * (1 - t) + blue[i + ch] * t
                worst = max(worst, abs(shot.pixels[i + ch] - want))
    return t, worst


program = start(1)
try:
    # Backdrop, the fade in to red, red, the fade to blue, blue.
    # Until blue has shown a while after its fade: before the next tick at 9 s.
    blue_seen = []
    shots = watch(program, red_box, sw, sh, 12, stop=lambda k: blue_seen.append(k == "blue") or blue_seen[-5:] == [True] * 5)
    # Only a frame equal to today's counts as a picture; anything else is a mix.
    kinds = [exact(shot) or ("backdrop" if k == "backdrop" else "mix") for _, k, shot in shots]
    print("seen:", " ".join(kinds))
    check("red" in kinds and "blue" in kinds, "the frames before and after the fade are exactly today's")
    first_blue = kinds.index("blue")
    last_red = max(i for i in range(first_blue) if kinds[i] == "red")
    between = [shots[i][2] for i in range(last_red + 1, first_blue)]
    blends = [blend_error(shot) for shot in between]
    print("fade from red to blue (progress, error):", [(round(t, 2), round(e)) for t, e in blends])
    check(len(between) > 0 and all(e <= 3 for _, e in blends),
          "every screenshot during the fade is a blend of both pictures over the whole area")
    check(any(0.2 < t < 0.8 for t, _ in blends), "a screenshot in the middle of the fade")

    # The next tick fades from blue to green; Right during it steps at once, from green to
    # red: the fade ends, and the first screenshot after the key is red alone.
    fading = watch(program, red_box, sw, sh, 4, stop=lambda k: k == "mix")
    check(fading[-1][1] == "mix", "the next tick fades")
    run("xdotool", "key", "Right")
    after = [exact(Screenshot()) for _ in range(5)]
    check(after == ["red"] * 5, f"a key during a fade shows its picture at once, and only it ({after})")
finally:
    program.stop()
