#!/usr/bin/python3
"""A folder passed through FUSE that stops answering on demand, as a network share whose
server has gone does: while the flag file exists, every operation on the mount waits
until it is removed. Read-only.

A request is interrupted when its caller is killed (a network share mounted hard is
still killable); the operation then ends with EINTR.

Usage: hang_fs.py <folder> <mount point> <flag file> [--uncached] [--outstanding FILE]
(runs in the foreground)
--uncached: every read goes to this process (no page cache), as on a share mounted
without caching; a reader then waits in the middle of a file when the share hangs.
--outstanding FILE: the number of requests taken and not yet answered is written to FILE
every second (replaced whole, so a reader never sees half of it).
Needs Debian's python3-fusepy (module "fusepy"), so run it with /usr/bin/python3."""

import errno
import os
import sys
import threading
import time

try:
    import fusepy as fuse
except ImportError:
    import fuse
FUSE, FuseOSError, Operations = fuse.FUSE, fuse.FuseOSError, fuse.Operations


class HangingPassthrough(Operations):
    def __init__(self, root, flag):
        self.root = root
        self.flag = flag
        self.count_lock = threading.Lock()
        self.outstanding = 0

    def _wait(self):
        # A request whose caller is killed meanwhile is answered at once: the kernel waits
        # for the answer of a request it has handed over even to end a killed process, as
        # it does not for a killable network share.
        while os.path.exists(self.flag):
            if fuse._libfuse.fuse_interrupted():
                raise FuseOSError(errno.EINTR)
            time.sleep(0.05)

    def _full(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def __call__(self, op, *args):
        with self.count_lock:
            self.outstanding += 1
        try:
            self._wait()
            return super().__call__(op, *args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)
        finally:
            with self.count_lock:
                self.outstanding -= 1

    def tell_outstanding(self, path):
        while True:
            with open(path + ".new", "w") as f:
                f.write(f"{self.outstanding}\n")
            os.replace(path + ".new", path)
            time.sleep(1.0)

    def access(self, path, mode):
        if not os.access(self._full(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self._full(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                                             "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._full(path))

    def readlink(self, path):
        return os.readlink(self._full(path))

    def open(self, path, flags):
        return os.open(self._full(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self._full(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                             "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


if __name__ == "__main__":
    root, mount, flag = sys.argv[1:4]
    rest = sys.argv[4:]
    options = {"direct_io": True} if "--uncached" in rest else {}
    share = HangingPassthrough(os.path.abspath(root), flag)
    if "--outstanding" in rest:
        path = rest[rest.index("--outstanding") + 1]
        threading.Thread(target=share.tell_outstanding, args=(path,), daemon=True).start()
    FUSE(share, mount, foreground=True, nothreads=False, ro=True, **options)
