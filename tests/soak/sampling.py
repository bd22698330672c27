"""What the soaks sample of the program from /proc, the files it opens (inotify), and the
line they fit to it."""

import ctypes
import os
import struct
import threading

IN_CLOSE_NOWRITE, IN_OPEN, IN_ISDIR = 0x10, 0x20, 0x40000000


def watch_folder(folder, on_event, mask=IN_OPEN):
    """Calls on_event(name, mask) for every event of mask inside folder (openings by
    default), on a thread of its own. Raises OSError when inotify is not available.
    The kernel merges an event with the one before it while both wait unread and are
    alike: openings of one file in a row may come as one, unless the closings are watched
    too (IN_CLOSE_NOWRITE between them)."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), mask) < 0:
        raise OSError(ctypes.get_errno(), f"inotify is not available for {folder}")

    def loop():
        while True:
            data = os.read(fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
                on_event(name, mask)
                offset += 16 + length

    threading.Thread(target=loop, daemon=True).start()


def memory_kib(pid):
    """(VmRSS, Anonymous, [heap] Rss) in KiB."""
    rss = anon = heap = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Anonymous:"):
                anon = int(line.split()[1])
    in_heap = False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:  # a mapping's header line
                in_heap = fields[-1] == "[heap]"
            elif in_heap and fields[0] == "Rss:":
                heap += int(fields[1])
    return rss, anon, heap


def fit(points):
    """Least-squares slope (per second) and its standard error."""
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    sxx = sum((t - mt) ** 2 for t, _ in points)
    slope = sum((t - mt) * (v - mv) for t, v in points) / sxx
    residual = sum((v - mv - slope * (t - mt)) ** 2 for t, v in points)
    error = (residual / (n - 2) / sxx) ** 0.5 if n > 2 else 0.0
    return slope, error


def fit_within(groups):
    """The slope (per second) common to several series, each with a level of its own:
    groups maps a key to its (t, value) points; steps between the groups' levels do not
    count as slope. With its standard error; (None, None) when no group has two points
    at different times."""
    sxx = sxy = 0.0
    means = {}
    for key, points in groups.items():
        mt = sum(t for t, _ in points) / len(points)
        mv = sum(v for _, v in points) / len(points)
        means[key] = (mt, mv)
        sxx += sum((t - mt) ** 2 for t, _ in points)
        sxy += sum((t - mt) * (v - mv) for t, v in points)
    if sxx == 0:
        return None, None
    slope = sxy / sxx
    n = sum(len(points) for points in groups.values())
    residual = sum((v - means[key][1] - slope * (t - means[key][0])) ** 2
                   for key, points in groups.items() for t, v in points)
    free = n - len(groups) - 1
    return slope, (residual / free / sxx) ** 0.5 if free > 0 else 0.0


def fds_and_threads(pid):
    """(open file descriptors, threads) of the process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return fds, int(line.split()[1])
    return fds, 0
