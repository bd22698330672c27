"""A folder passed through FUSE that stops answering on demand (tests/support/hang_fs.py),
as a network share whose server has gone does: hang() makes every operation on the
mount wait, answer() lets them go on."""

import os
import shutil
import subprocess
import tempfile
import time

from lumivane_e2e import check, fail

HANG_FS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "hang_fs.py"))


class HangingShare:
    """The files fill(source) makes, seen through FUSE at mount; uncached: every read
    reaches the share (see hang_fs.py)."""

    def __init__(self, fill, uncached=False):
        self.base = tempfile.mkdtemp(prefix="lumivane-share-")
        self.source = os.path.join(self.base, "source")
        self.mount = os.path.join(self.base, "mnt")
        self.flag = os.path.join(self.base, "hang")
        os.mkdir(self.source)
        os.mkdir(self.mount)
        fill(self.source)
        names = sorted(os.listdir(self.source))
        self.process = subprocess.Popen(["/usr/bin/python3", HANG_FS, self.source, self.mount, self.flag]
                                        + (["--uncached"] if uncached else []),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline and sorted(os.listdir(self.mount)) != names:
            if self.process.poll() is not None:
                fail("the FUSE folder did not mount: " + self.process.stdout.read().decode(errors="replace"))
            time.sleep(0.1)
        check(sorted(os.listdir(self.mount)) == names, "the FUSE folder is mounted")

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
