"""The real program with [neirong] leixing=jpg,png,webp,heic,avif on a folder holding one
picture of each kind (made by ImageMagick, cwebp, heif-enc and avifenc), a HEIC cut in
half and a PNG whose header claims 65535 x 65535: the five are shown in name order, each
fitted and centred in its own colour, the two bad ones are skipped with one line each.
Without the section the PNG beside a JPEG is never shown."""

import os
import struct
import subprocess
import sys
import time
import zlib

from lumivane_e2e import Program, Screenshot, check, fail, fit, make_jpeg, picture_box, run, screen_size

BACKDROP = (1, 0, 6)
# name, size, colour: every one of its own aspect, so its fit tells it apart too.
PICTURES = [
    ("1-photo.jpg", (800, 600), (200, 40, 40)),
    ("2-offer.png", (600, 800), (40, 200, 40)),
    ("3-banner.webp", (1000, 400), (40, 40, 200)),
    ("4-phone.heic", (640, 640), (200, 200, 40)),
    ("5-new.avif", (400, 700), (40, 200, 200)),
]


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def png_bomb(path, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 65536)) +
                chunk(b"IEND", b""))


def make_pictures(folder, work):
    for name, (w, h), colour in PICTURES:
        path = os.path.join(folder, name)
        png = os.path.join(work, name + ".png")
        # Full RGB: heif-enc misreads palette PNGs, which ImageMagick writes for one colour.
        run("convert", "-size", f"{w}x{h}", "xc:rgb({},{},{})".format(*colour), "PNG24:" + png)
        ext = name.rsplit(".", 1)[1]
        if ext == "jpg":
            make_jpeg(path, w, h, "rgb({},{},{})".format(*colour))
        elif ext == "png":
            os.rename(png, path)
        elif ext == "webp":
            run("cwebp", "-quiet", "-q", "95", png, "-o", path)
        elif ext == "heic":
            run("heif-enc", "-q", "95", "-o", path, png)
        elif ext == "avif":
            run("avifenc", "-s", "8", "--min", "0", "--max", "10", png, path)
        check(os.path.getsize(path) > 0, f"{name} made")


def write_ini(program, kinds):
    text = (f"[canshu]\r\nbiaozhi=正序\r\ndaojs=600\r\nqiehuan=2\r\npicpath={program.pics}\r\n"
            + (f"[neirong]\r\nleixing={kinds}\r\n" if kinds is not None else ""))
    with open(os.path.join(program.dir, "opt.ini"), "wb") as f:
        f.write(text.encode("gb18030"))


def watch(seconds, until_seen):
    """The pictures on screen as they come: (centre colour, bounds) of each new one."""
    sw, sh = screen_size()
    seen = []
    deadline = time.time() + seconds
    while time.time() < deadline and len(seen) < until_seen:
        shot = Screenshot()
        centre = shot.pixel(sw // 2, sh // 2)
        if not near(centre, BACKDROP, 8) and (not seen or not near(seen[-1][0], centre, 12)):
            time.sleep(0.3)  # the fade, if any, has ended
            shot = Screenshot()
            seen.append((shot.pixel(sw // 2, sh // 2), picture_box(shot, 0, 0, sw, sh)))
            print("on screen:", seen[-1])
        time.sleep(0.2)
    return seen


program = Program(sys.argv[1])
work = program.dir + "-work"
os.mkdir(work)
try:
    make_pictures(program.pics, work)
    with open(os.path.join(program.pics, "4-phone.heic"), "rb") as f:
        heic = f.read()
    with open(os.path.join(program.pics, "3x-cut.heic"), "wb") as f:
        f.write(heic[:len(heic) // 2])
    png_bomb(os.path.join(program.pics, "2x-bomb.png"), 65535, 65535)

    write_ini(program, "jpg,PNG,webp,heic,avif")
    program.start()
    sw, sh = screen_size()
    seen = watch(40, len(PICTURES) + 1)
    colours = [c for c, _ in seen]
    first = next((i for i, c in enumerate(colours) if near(c, PICTURES[0][2], 16)), None)
    check(first is not None, "the JPEG is shown")
    order = colours[first:first + len(PICTURES)]
    for (name, (w, h), colour), (shown, box) in zip(PICTURES, seen[first:first + len(PICTURES)]):
        check(near(shown, colour, 16), f"{name} shows in its colour {colour}: {shown}")
        expected = fit(sw, sh, w, h)
        check(box is not None and all(abs(a - b) <= 2 for a, b in zip(box, expected)),
              f"{name} is fitted and centred at {expected}: {box}")
    check(len(order) == len(PICTURES), f"all five shown in name order: {order}")
    check(program.process.poll() is None, "the program keeps running")
    out = program.output_so_far()
    for bad in ("3x-cut.heic", "2x-bomb.png"):
        lines = [line for line in out.splitlines() if bad in line]
        check(len(lines) == 1, f"{bad} is told once: {lines}")
    check("PNG picture too large (65535 x 65535 pixels)" in out, "the PNG bomb is told as too large")
    program.stop()

    # Without the section: the JPEG alone, however long the show runs.
    program = Program(sys.argv[1])
    make_jpeg(os.path.join(program.pics, "1-photo.jpg"), 800, 600, "rgb(200,40,40)")
    run("convert", "-size", "600x800", "xc:rgb(40,200,40)", os.path.join(program.pics, "2-offer.png"))
    write_ini(program, None)
    program.start()
    seen = watch(7, 3)
    check(seen and all(near(c, PICTURES[0][2], 16) for c, _ in seen), f"only the JPEG is shown: {seen}")
    check("2-offer.png" not in program.output_so_far(), "the PNG is never looked at")
finally:
    program.stop()
    subprocess.run(["rm", "-rf", work])
