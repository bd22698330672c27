""""display OFF" from afar and closing time during a fade go dark at once: the real program
with guodu=5 and a tick every 2 s (so a fade is always running), a real Mosquitto on
127.0.0.1, its wall clock moved by libfaketime to 25 s before closing. "display OFF"
published during a fade makes the whole screen the backdrop within a second and it stays
so; "display ON" brings the show back, fading; at closing the whole screen is the backdrop
within a second, not at the end of the fade that was running."""

import os
import shutil
import sys
import tempfile
import time

from mqtt_broker import Broker, USER, PASSWORD, secret_file
from lumivane_e2e import BACKDROP, Program, Screenshot, check, faketime_env, follows, make_jpeg, screen_size

ZONE = "Europe/Berlin"
START = "2024-06-03 11:59:35"  # a Monday; closed from 12:00 for a minute
HOURS = "08:00-12:00,12:01-20:00"
SECONDS_TO_CLOSING = 25


def dark(sw, sh):
    shot = Screenshot()
    other = [(x, y, shot.pixel(x, y)) for y in range(0, sh, 53) for x in range(0, sw, 59) if shot.pixel(x, y) != BACKDROP]
    return not other, other[:3]


def fading(sw, sh):
    centre = Screenshot().pixel(sw // 2, sh // 2)
    return 60 < centre[0] < 170 and 60 < centre[2] < 170


def wait_fading(sw, sh, until):
    while time.time() < until and not fading(sw, sh):
        time.sleep(0.1)
    return fading(sw, sh)


folder = tempfile.mkdtemp(prefix="lumivane-fade-broker-")
broker = Broker(folder)
program = Program(sys.argv[1])
make_jpeg(f"{program.pics}/1.jpg", 1600, 900, "rgb(230,20,20)")
make_jpeg(f"{program.pics}/2.jpg", 1600, 900, "rgb(20,20,230)")
program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics})
password_file = secret_file(folder, "mqtt.pw", PASSWORD)
with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
    f.write(f"[yingye]\r\nmeitian={HOURS}\r\n[xiaoguo]\r\nguodu=5\r\n"
            f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng=fade\r\n"
            f"yonghu={USER}\r\nmimawenjian={password_file}\r\n".encode())
try:
    broker.start()
    started = time.time()
    program.start(env=faketime_env(START, ZONE))
    sw, sh = screen_size()
    closing = started + SECONDS_TO_CLOSING

    check(wait_fading(sw, sh, started + 10), "a fade runs")
    off = time.time()
    broker.publish("lumivane/fade/display/set", "OFF")
    follows("the whole screen dark at display OFF from afar", lambda: dark(sw, sh), within=1.0, started=off)
    time.sleep(1.5)
    check(dark(sw, sh)[0], "and it stays dark")
    broker.publish("lumivane/fade/display/set", "ON")
    check(wait_fading(sw, sh, time.time() + 6), "display ON from afar: the show goes on, fading")
    # Fades from red to blue and back, each cut short by the next tick.
    time.sleep(max(0.0, closing - 4 - time.time()))
    check(wait_fading(sw, sh, closing - 1.5), "a fade runs shortly before closing")
    time.sleep(max(0.0, closing - time.time()))
    follows("the whole screen dark at closing", lambda: dark(sw, sh), within=1.0, started=closing)
    time.sleep(1.0)
    check(dark(sw, sh)[0], "and it stays dark")
finally:
    program.stop()
    broker.stop()
    shutil.rmtree(folder, ignore_errors=True)
