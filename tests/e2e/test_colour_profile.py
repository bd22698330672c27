"""The real program showing a picture tagged with an Adobe RGB (1998) compatible profile
(Debian's icc-profiles-free) in the colours lcms2's own jpgicc converts it to, and its
untagged twin in the raw values of the file: both seen on the screen."""

import os
import subprocess
import sys
import tempfile
import time

from lumivane_e2e import Program, Screenshot, check, fail, make_jpeg, screen_size

PROFILE = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
COLOUR = (40, 170, 90)
BACKDROP = (1, 0, 6)


def with_profile(jpeg, profile):
    """The JPEG with the profile in one APP2 ICC_PROFILE marker right after its SOI."""
    payload = b"ICC_PROFILE\0\x01\x01" + profile
    return jpeg[:2] + b"\xff\xe2" + (len(payload) + 2).to_bytes(2, "big") + payload + jpeg[2:]


def file_pixel(path, x, y):
    """A pixel of a picture file as stored, no colour management."""
    data = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    return tuple(data[:3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


if not os.path.exists(PROFILE):
    fail(f"{PROFILE} is missing (icc-profiles-free)")
program = Program(sys.argv[1])
work = tempfile.mkdtemp(prefix="lumivane-colour-")
try:
    plain = os.path.join(program.pics, "2-plain.jpg")
    make_jpeg(plain, 1600, 1200, "rgb({},{},{})".format(*COLOUR))
    tagged = os.path.join(program.pics, "1-tagged.jpg")
    with open(plain, "rb") as f, open(PROFILE, "rb") as p, open(tagged, "wb") as out:
        out.write(with_profile(f.read(), p.read()))
    converted = os.path.join(work, "converted.jpg")
    subprocess.run(["jpgicc", "-t0", "-q100", tagged, converted], check=True, capture_output=True)
    raw = file_pixel(plain, 800, 600)
    expected = file_pixel(converted, 800, 600)
    print(f"file {raw}, converted by jpgicc {expected}")
    check(not near(raw, expected, 5), "the profile changes the colour clearly")

    program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics})
    program.start()
    sw, sh = screen_size()
    shown = set()
    deadline = time.time() + 12
    while time.time() < deadline and len(shown) < 2:
        centre = Screenshot().pixel(sw // 2, sh // 2)
        if centre != BACKDROP:
            if centre not in shown:
                print("on screen:", centre)
            shown.add(centre)
        time.sleep(0.3)
    check(any(near(c, expected, 2) for c in shown), f"the tagged picture shows as jpgicc converts it {expected}")
    check(any(near(c, raw, 2) for c in shown), f"the untagged picture shows its own values {raw}")
    check(program.process.poll() is None, "the program keeps running")
finally:
    program.stop()
    subprocess.run(["rm", "-rf", work])
