"""Closing time during a fade goes dark at once: the real program with guodu=5 and a tick
every 2 s (so a fade is always running), its wall clock moved by libfaketime to 12 s
before closing. At closing the whole screen is the backdrop within a second, not at the
end of the fade that was running."""

import os
import sys
import time

from lumivane_e2e import BACKDROP, Program, Screenshot, check, faketime_env, follows, make_jpeg, screen_size

ZONE = "Europe/Berlin"
START = "2024-06-03 11:59:48"  # a Monday; closed from 12:00 for a minute
HOURS = "08:00-12:00,12:01-20:00"
SECONDS_TO_CLOSING = 12


def dark(sw, sh):
    shot = Screenshot()
    other = [(x, y, shot.pixel(x, y)) for y in range(0, sh, 53) for x in range(0, sw, 59) if shot.pixel(x, y) != BACKDROP]
    return not other, other[:3]


def fading(sw, sh):
    centre = Screenshot().pixel(sw // 2, sh // 2)
    return 60 < centre[0] < 170 and 60 < centre[2] < 170


program = Program(sys.argv[1])
make_jpeg(f"{program.pics}/1.jpg", 1600, 900, "rgb(230,20,20)")
make_jpeg(f"{program.pics}/2.jpg", 1600, 900, "rgb(20,20,230)")
program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics})
with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
    f.write(f"[yingye]\r\nmeitian={HOURS}\r\n[xiaoguo]\r\nguodu=5\r\n".encode())
try:
    started = time.time()
    program.start(env=faketime_env(START, ZONE))
    sw, sh = screen_size()
    closing = started + SECONDS_TO_CLOSING
    # Fades from red to blue and back, each cut short by the next tick.
    while time.time() < closing - 1.5 and not fading(sw, sh):
        time.sleep(0.1)
    check(fading(sw, sh), "a fade runs shortly before closing")
    time.sleep(max(0.0, closing - time.time()))
    follows("the whole screen dark at closing", lambda: dark(sw, sh), within=1.0, started=closing)
    time.sleep(1.0)
    check(dark(sw, sh)[0], "and it stays dark")
finally:
    program.stop()
