"""A folder passed through FUSE that stops answering on demand (tests/support/hang_fs.py),
as a network share whose server has gone does: hang() makes every operation on the
mount wait, answer() lets them go on."""

import os
import shutil
import subprocess
import tempfile
import time

from lumivane_e2e import Screenshot, check, fail, make_jpeg, screen_size

HANG_FS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "hang_fs.py"))


class HangingShare:
    """The files fill(source) makes, seen through FUSE at mount; uncached: every read
    reaches the share (see hang_fs.py)."""

    def __init__(self, fill, uncached=False):
        self.base = tempfile.mkdtemp(prefix="lumivane-share-")
        self.source = os.path.join(self.base, "source")
        self.mount = os.path.join(self.base, "mnt")
        self.flag = os.path.join(self.base, "hang")
        self.outstanding_file = os.path.join(self.base, "outstanding")
        os.mkdir(self.source)
        os.mkdir(self.mount)
        fill(self.source)
        names = sorted(os.listdir(self.source))
        # What the share says goes to a file: a pipe nobody reads fills, and the share's
        # next word would then hold the request it answers for good.
        self.log = os.path.join(self.base, "hang_fs.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(["/usr/bin/python3", HANG_FS, self.source, self.mount, self.flag]
                                            + (["--uncached"] if uncached else [])
                                            + ["--outstanding", self.outstanding_file],
                                            stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline and sorted(os.listdir(self.mount)) != names:
            if self.process.poll() is not None:
                fail("the FUSE folder did not mount: " + open(self.log, errors="replace").read())
            time.sleep(0.1)
        check(sorted(os.listdir(self.mount)) == names, "the FUSE folder is mounted")

    def outstanding(self):
        """The requests the share has taken and not yet answered, as it last told (each second)."""
        try:
            with open(self.outstanding_file) as f:
                return int(f.read())
        except (OSError, ValueError):
            return 0

    def hang(self):
        open(self.flag, "w").close()

    def answer(self):
        if os.path.exists(self.flag):
            os.remove(self.flag)

    def close(self):
        self.answer()
        subprocess.run(["fusermount3", "-u", "-z", self.mount], capture_output=True)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.base, ignore_errors=True)


def fuse_available():
    return os.path.exists("/dev/fuse") and shutil.which("fusermount3") is not None


# The pictures the share tests show, each of one colour, so a look at the centre of the
# screen tells which one is on it.
COLOURS = {"a.jpg": (200, 40, 40), "b.jpg": (40, 200, 40), "c.jpg": (40, 40, 200)}


def coloured_pictures(folder):
    for name, (r, g, b) in COLOURS.items():
        make_jpeg(os.path.join(folder, name), 800, 600, f"rgb({r},{g},{b})")


def centre_picture(colours=COLOURS):
    """Which picture of colours (name -> colour) the centre of the screen shows, or None."""
    sw, sh = screen_size()
    pixel = Screenshot().pixel(sw // 2, sh // 2)
    for name, colour in colours.items():
        if all(abs(p - c) < 30 for p, c in zip(pixel, colour)):
            return name
    return None


def pictures_seen(seconds, enough=2):
    """The pictures at the centre of the screen within seconds, looked at until enough were seen."""
    seen = set()
    deadline = time.time() + seconds
    while time.time() < deadline and len(seen) < enough:
        name = centre_picture()
        if name:
            seen.add(name)
        time.sleep(0.3)
    return seen
