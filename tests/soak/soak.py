"""Long-run soak of the real program: qiehuan 1, daojs 1, music looping, and a folder that
keeps changing under it (pictures added, removed, replaced mid-copy, bad pictures, the
folder removed and restored). Samples the process's memory every few seconds and fails when
the process dies, when more than one error report is ever open, or when memory keeps
growing after warm-up.

usage: soak.py <lumivane executable> <music file> [seconds]"""

import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from lumivane_e2e import Program, check, fail, make_jpeg, run, window_property  # noqa: E402

executable, music = sys.argv[1], sys.argv[2]
duration = float(sys.argv[3]) if len(sys.argv) > 3 else 300.0
SAMPLE_EVERY = 5.0
WARM_UP = 60.0
rng = random.Random(20261216)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_reports(pid):
    """Visible windows of the program captioned exactly with the application title."""
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Lumivane", check_rc=False)
    return sum(1 for w in out.split() if window_property(w, "WM_NAME").strip().endswith('= "Lumivane"'))


program = Program(executable)
library = os.path.join(program.dir, "library")
os.mkdir(library)
sizes = [(1600, 900), (900, 1350), (4000, 3000), (640, 480), (2400, 800), (3000, 3000)]
for i, (w, h) in enumerate(sizes):
    make_jpeg(os.path.join(library, f"good{i}.jpg"), w, h, f"rgb({40 * i},{200 - 30 * i},120)")
with open(os.path.join(library, "good2.jpg"), "rb") as f:
    big = f.read()

program.write_ini({"biaozhi": "正序", "daojs": "1", "musicpath": music, "qiehuan": "1", "picpath": program.pics})


def add_good(name):
    shutil.copy(os.path.join(library, rng.choice(sorted(os.listdir(library)))), os.path.join(program.pics, name))


def add_bad(name):
    kind = rng.randrange(4)
    path = os.path.join(program.pics, name)
    with open(path, "wb") as f:
        if kind == 0:
            pass  # zero bytes
        elif kind == 1:
            f.write(b"this is not a picture\n")
        elif kind == 2:
            f.write(big[: len(big) // 2])  # truncated
        else:
            # a header claiming 65500 x 65500
            f.write(bytes.fromhex("ffd8ffdb004300") + bytes(64) + bytes.fromhex("ffc0000b08ffdcffdc01012200ffd9"))


for i in range(8):
    add_good(f"p{i:03}.jpg")
add_bad("bad000.jpg")

program.start(cwd=program.dir)
pid = program.process.pid
samples = []
most_reports = 0
started = time.time()
next_sample = started
counter = 100
while time.time() - started < duration:
    if program.process.poll() is not None:
        fail(f"the program died with status {program.process.returncode}: {program.output()}")
    action = rng.randrange(10)
    names = sorted(os.listdir(program.pics)) if os.path.isdir(program.pics) else []
    if action <= 2:
        counter += 1
        add_good(f"p{counter:03}.jpg")
    elif action == 3 and len(names) > 4:
        os.remove(os.path.join(program.pics, rng.choice(names)))
    elif action == 4 and names:
        # replaced mid-copy: half the file now, the rest a moment later
        path = os.path.join(program.pics, rng.choice(names))
        with open(path, "wb") as f:
            f.write(big[: len(big) // 3])
            f.flush()
            time.sleep(1.5)
            f.write(big[len(big) // 3:])
    elif action == 5:
        counter += 1
        add_bad(f"bad{counter:03}.jpg")
    elif action == 6 and rng.randrange(6) == 0 and os.path.isdir(program.pics):
        saved = program.pics + ".away"
        os.rename(program.pics, saved)
        time.sleep(rng.uniform(2, 8))
        os.rename(saved, program.pics)
    time.sleep(rng.uniform(0.5, 2.0))
    now = time.time()
    if now >= next_sample:
        reports = open_reports(pid)
        most_reports = max(most_reports, reports)
        samples.append((now - started, rss_kib(pid)))
        print(f"t={now - started:6.1f}s rss={samples[-1][1] / 1024:7.1f} MiB reports_open={reports}", flush=True)
        next_sample += SAMPLE_EVERY

alive = program.process.poll() is None
program.stop()
check(alive, "the program ran the whole soak")
check(most_reports <= 1, f"at most one error report was open at a time (most: {most_reports})")
after = [rss for t, rss in samples if t >= WARM_UP]
if len(after) >= 4:
    half = len(after) // 2
    first, second = sum(after[:half]) / half, sum(after[half:]) / (len(after) - half)
    growth = (second - first) / first
    print(f"after warm-up: first half {first / 1024:.1f} MiB, second half {second / 1024:.1f} MiB, growth {growth * 100:+.1f}%")
    check(growth < 0.05, "memory stays flat after warm-up (growth under 5% between the halves)")
