"""The real program with programmes and a wall clock moved by libfaketime: it starts
fifteen seconds before noon on Wednesday 20 January 2027 with the default folder's picture;
at 12:00 an every-day programme's folder takes over, at 12:01 a programme dated that day
beats it. At each boundary the programme's first picture (in name order) is on screen
within 1 s of the minute, and the screen, looked at again and again across it, is never
black: the picture before stays until the next is there. A programme value that cannot be
read is one line on standard error, and the others hold.

Screenshots before and after each boundary are kept where LUMIVANE_SHOTS names a folder."""

import os
import sys
import time

from lumivane_e2e import MUSIC, Program, Screenshot, check, fail, faketime_env, make_jpeg, screen_notes, screen_size

BACKDROP = (1, 0, 6)
ZONE = "Europe/Berlin"
START = "2027-01-20 11:59:45"
LEAD = 15  # seconds from the start to 12:00 on the program's clock
# Each folder's first picture by name, then a second one the boundary must not show.
FOLDERS = {
    "pics": [("1.jpg", (200, 40, 30)), ("2.jpg", (240, 240, 240))],
    "lunch": [("1.jpg", (30, 190, 60)), ("2.jpg", (240, 240, 240))],
    "sale": [("1.jpg", (40, 70, 210)), ("2.jpg", (240, 240, 240))],
}


def near(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def shot_path(name):
    folder = os.environ.get("LUMIVANE_SHOTS")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def centre(shot, sw, sh):
    """The name of the folder whose first picture is at the screen's centre, "black" for
    the backdrop there, else the colour seen."""
    pixel = shot.pixel(sw // 2, sh // 2)
    for name, pictures in FOLDERS.items():
        if near(pixel, pictures[0][1]):
            return name
    if near(pixel, BACKDROP, 4):
        return "black"
    return str(pixel)


def across(boundary, before, after, sw, sh):
    """Looks at the screen from 2 s before the boundary (a time.time()) until the after
    folder shows; every look shows before's picture or after's, never black. Returns the
    seconds from the boundary to the first look that showed after's."""
    while time.time() < boundary - 2:
        time.sleep(0.05)
    Screenshot(shot_path(f"before-{after}.png"))
    seen = []
    deadline = boundary + 5
    while time.time() < deadline:
        began = time.time()
        shot = Screenshot()
        what = centre(shot, sw, sh)
        seen.append((round(began - boundary, 2), what))
        if what == "black":
            Screenshot(shot_path(f"black-at-{after}.png"))
            fail(f"a black screen across the boundary to {after}: {seen}")
        check(what in (before, after), f"{before}'s or {after}'s picture across the boundary ({seen[-1]})")
        if what == after:
            check(began - boundary > -0.3, f"{after} not before the minute ({seen})")
            Screenshot(shot_path(f"after-{after}.png"))
            print(f"{before} -> {after}: {len(seen)} looks, first {after} at {began - boundary:+.2f} s")
            return began - boundary
    fail(f"{after}'s picture not within 5 s of the minute: {seen}")


program = Program(sys.argv[1])
try:
    sw, sh = screen_size()
    folders = {}
    for name, pictures in FOLDERS.items():
        folders[name] = program.pics if name == "pics" else os.path.join(program.dir, name)
        os.makedirs(folders[name], exist_ok=True)
        for file, colour in pictures:
            make_jpeg(os.path.join(folders[name], file), 800, 600, "rgb({},{},{})".format(*colour))
    # One tick after the first at 3 s, the next two minutes later: what the boundaries show
    # is theirs alone.
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "120", "picpath": program.pics, "musicpath": MUSIC})
    with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
        f.write((f"[jiemu]\r\nwucan=meitian 12:00-12:03 | {folders['lunch']}\r\n"
                 "huai=meitian 9 to 5 | /srv/nothing\r\n"
                 f"cuxiao=2027-01-20..2027-01-20 12:01-12:02 | {folders['sale']}\r\n").encode())
    started = time.time()
    window = program.start(env=faketime_env(START, ZONE))
    noon = started + LEAD

    deadline = time.time() + 8
    while centre(Screenshot(), sw, sh) != "pics" and time.time() < deadline:
        time.sleep(0.3)
    check(centre(Screenshot(shot_path("start.png")), sw, sh) == "pics", "before noon the default folder's first picture shows")
    check(time.time() < noon - 3, "with time to spare before noon")

    late = across(noon, "pics", "lunch", sw, sh)
    check(late <= 1.0, f"the every-day programme's first picture within 1 s of 12:00 ({late:+.2f} s)")
    late = across(noon + 60, "lunch", "sale", sw, sh)
    check(late <= 1.0, f"the dated programme beats the every-day one within 1 s of 12:01 ({late:+.2f} s)")
    check(program.process.poll() is None, "the program runs on")
    program.stop()
    notes, others = screen_notes(program.output())
    bad = [line for line in others if "[jiemu] huai=" in line]
    check(len(bad) == 1 and others == bad, f"the bad programme told once, nothing else but the screen ({others!r})")
finally:
    program.stop()
