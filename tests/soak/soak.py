"""Long-run soak of the real program in accelerated conditions, one part of its work at a
time or all together, with the slope of its memory over time.

Modes:
  music     a 1 s music file looping; one picture, no ticks, the folder never changes
  ticks     the advance tick every second over good and bad pictures; no music
  restarts  the folder changing every few seconds (pictures added, removed, replaced
            mid-copy, bad pictures, the folder removed and restored), daojs 1, so the show
            restarts on the new list; no music, no ticks
  all       all of the above, and every two minutes an error report (qiehuan made
            unreadable for a moment), opened by the program and closed by the soak

Every few seconds the process's memory is sampled from /proc: VmRSS; Anonymous from
smaps_rollup (all private anonymous memory resident: every malloc arena, thread stacks);
and the resident size of the [heap] mapping (the main malloc arena). After the warm-up a
least-squares line is fitted to each and its slope printed in KB per hour, with what the
measured time covered, counted from outside the program:
  music passes  the ends of the music's segment (the device loops by a seek back to the
                beginning at each one), or, where the medium loops by being queued
                again, the playbin's decoders plugged for it, from GStreamer's log on
                the program's stderr; a pass is counted when it is decoded, a moment
                before it is heard;
  ticks         reads of opt.ini (inotify): a tick reads it three times, a rescan once;
  rescans       openings of the picture folder (inotify);
  restarts      rescans that found a list other than the one the show last restarted on
                (with daojs 1 each of them restarts the show before the next rescan).

Fails when the program dies, when more than one error report is open at a time, when
memory grows by more than 5 % between the halves of the measured time, or, if
--max-kb-per-hour is given, when the RSS slope is above it.

usage: soak.py EXE [--mode all|music|ticks|restarts] [--seconds N] [--warmup S]
               [--sample S] [--bad-input DIR] [--max-kb-per-hour K]
       soak.py EXE --mode field [--minutes N] [--seed S]   (see field.py)"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from lumivane_e2e import Program, check, fail, make_jpeg, run, window_property  # noqa: E402
from sampling import IN_ISDIR, fit, memory_kib, watch_folder  # noqa: E402

# The field soak (faults from outside, recoveries timed) has a module and options of its own.
_mode = [i for i, a in enumerate(sys.argv) if a == "--mode"]
if _mode and sys.argv[_mode[0] + 1:_mode[0] + 2] == ["field"]:
    import field  # noqa: E402
    sys.exit(field.main(sys.argv[1:]))

parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("executable")
parser.add_argument("--mode", choices=["all", "music", "ticks", "restarts"], default="all")
parser.add_argument("--seconds", type=float, default=300.0, help="measured time after the warm-up")
parser.add_argument("--warmup", type=float, default=60.0, help="seconds dropped before measuring")
parser.add_argument("--sample", type=float, default=10.0, help="seconds between memory samples")
parser.add_argument("--bad-input", help="folder of bad files (lumivane_make_fixtures bad-input) to mix in")
parser.add_argument("--max-kb-per-hour", type=float, help="fail when the RSS slope is above this")
parser.add_argument("--wrap", default="", help="command put before the program's, as \"heaptrack -o FILE\"")
args = parser.parse_args()

MUSIC = args.mode in ("music", "all")
TICKS = args.mode in ("ticks", "all")
CHANGES = args.mode in ("restarts", "all")
REPORTS = args.mode == "all"
REPORT_EVERY = 120.0
rng = random.Random(20261216)

# ---- counting from outside ---------------------------------------------------------


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.passes = self.ini_reads = self.rescans = self.restarts = 0
        self.ini_writes = self.reports = 0

    def snapshot(self):
        with self.lock:
            ticks = max(0, self.ini_reads - self.ini_writes - self.rescans) // 3
            return {"music passes": self.passes, "ticks": ticks, "rescans": self.rescans,
                    "restarts": self.restarts, "reports closed": self.reports}


counters = Counters()


def read_log(stream, tail):
    """Counts the passes of the music in the program's output; keeps the last lines."""
    for raw in stream:
        line = raw.decode(errors="replace")
        if ("gst_event_new_segment_done" in line
                or "<playbin" in line and "no_more_pads_cb" in line and "audio sink" in line):
            with counters.lock:
                counters.passes += 1
        elif " playbin " not in line and " GST_EVENT " not in line:
            tail.append(line)
            del tail[:-40]


# ---- the program's folder ------------------------------------------------------------

program = Program(args.executable)
# Kept outside the program's folder, whose openings are counted.
work = tempfile.mkdtemp(prefix="lumivane-soak-")
library = os.path.join(work, "library")
os.mkdir(library)
sizes = [(1600, 900), (900, 1350), (4000, 3000), (640, 480), (2400, 800), (3000, 3000)]
for i, (w, h) in enumerate(sizes):
    make_jpeg(os.path.join(library, f"good{i}.jpg"), w, h, f"rgb({40 * i},{200 - 30 * i},120)")
with open(os.path.join(library, "good2.jpg"), "rb") as f:
    big = f.read()
music = os.path.join(work, "music.mp3")
if MUSIC:
    run("sox", "-q", "-n", "-r", "44100", "-c", "2", music, "synth", "1.0", "sine", "440", "vol", "0.5")
else:
    music = os.path.join(work, "no-music.mp3")  # does not exist: the open fails, no music

settings = {"biaozhi": "正序", "daojs": "1", "musicpath": music, "qiehuan": "1" if TICKS else "86400",
            "picpath": program.pics}


def write_settings(**changes):
    with counters.lock:
        counters.ini_writes += 1  # the soak's own opening of the file
    program.write_ini({**settings, **changes})


BAD_INPUT = []
if args.bad_input:
    for entry in sorted(os.listdir(args.bad_input)):
        full = os.path.join(args.bad_input, entry)
        if os.path.isfile(full) and not os.path.islink(full) and os.access(full, os.R_OK):
            BAD_INPUT.append(full)

# The names in the folder as the soak made them; the folder itself is never listed here,
# as that would count as a rescan.
names = set()
folder_away = False


def add_good(name):
    shutil.copy(os.path.join(library, rng.choice(sorted(os.listdir(library)))), os.path.join(program.pics, name))
    names.add(name)


def add_bad(name):
    kind = rng.randrange(5 if BAD_INPUT else 4)
    path = os.path.join(program.pics, name)
    if kind == 4:
        shutil.copy(rng.choice(BAD_INPUT), path)
    else:
        with open(path, "wb") as f:
            if kind == 1:
                f.write(b"this is not a picture\n")
            elif kind == 2:
                f.write(big[: len(big) // 2])  # truncated
            elif kind == 3:
                # a header claiming 65500 x 65500
                f.write(bytes.fromhex("ffd8ffdb004300") + bytes(64) + bytes.fromhex("ffc0000b08ffdcffdc01012200ffd9"))
            # kind 0: zero bytes
    names.add(name)


if args.mode == "music":
    add_good("p000.jpg")
else:
    for i in range(8):
        add_good(f"p{i:03}.jpg")
    for i in range(3):
        add_bad(f"bad{i:03}.jpg")
write_settings()

last_list = None  # the list the show last (re)started on, as the soak knows it


def on_open(name, mask):
    global last_list
    with counters.lock:
        if name == "opt.ini":
            counters.ini_reads += 1
        elif name == "pics" and mask & IN_ISDIR:
            counters.rescans += 1
            current = sorted(names)
            if last_list is not None and current != last_list:
                counters.restarts += 1
            last_list = current


try:
    watch_folder(program.dir, on_open)
except OSError as e:
    fail(str(e))

# ---- run -------------------------------------------------------------------------------

env = dict(os.environ)
if MUSIC:
    env["GST_DEBUG"] = "playbin:4,GST_EVENT:4"
    env["GST_DEBUG_NO_COLOR"] = "1"
program.process = subprocess.Popen(args.wrap.split() + [program.exe], cwd=program.dir, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env)
tail = []
threading.Thread(target=read_log, args=(program.process.stdout, tail), daemon=True).start()


def program_pid():
    """The program's own process: the one started, or the wrapper's child running it."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program.exe:
                    return int(entry)
            except OSError:
                pass
    return None


deadline = time.time() + 30
while program_pid() is None and time.time() < deadline:
    time.sleep(0.1)
pid = program_pid() or program.process.pid


def program_alive():
    return program.process.poll() is None and os.path.exists(f"/proc/{pid}")


while not run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "LumivaneV1.0", check_rc=False):
    if not program_alive() or time.time() > deadline:
        fail(f"no main window: {''.join(tail)}")
    time.sleep(0.2)
# The show's own scan made the first list; rescans that differ from it are restarts.
with counters.lock:
    counters.rescans = counters.restarts = 0
    last_list = sorted(names)


def report_windows():
    """Visible windows of the program captioned exactly with the application title."""
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Lumivane", check_rc=False)
    return [w for w in out.split() if window_property(w, "WM_NAME").strip().endswith('= "Lumivane"')]


def change_folder():
    global folder_away
    action = rng.randrange(10)
    current = sorted(names)
    if action <= 2 and len(current) < 16:
        add_good(f"p{rng.randrange(1000):03}.jpg")
    elif action <= 4 and len(current) > 6:
        name = rng.choice(current)
        os.remove(os.path.join(program.pics, name))
        names.discard(name)
    elif action == 5 and current:
        # replaced mid-copy: a third of the file now, the rest a moment later
        with open(os.path.join(program.pics, rng.choice(current)), "wb") as f:
            f.write(big[: len(big) // 3])
            f.flush()
            time.sleep(1.5)
            f.write(big[len(big) // 3:])
    elif action == 6 and len(current) < 16:
        add_bad(f"bad{rng.randrange(1000):03}.jpg")
    elif action == 7 and rng.randrange(8) == 0:
        saved = program.pics + ".away"
        os.rename(program.pics, saved)
        folder_away = True
        time.sleep(rng.uniform(2, 8))
        os.rename(saved, program.pics)
        folder_away = False


def fault_report():
    """Makes the next tick fail to read qiehuan, then closes the report it opens."""
    write_settings(qiehuan="soon")
    time.sleep(2.5)
    write_settings()
    for window in report_windows():
        run("xdotool", "windowactivate", "--sync", window, check_rc=False)
        run("xdotool", "key", "--window", window, "Return", check_rc=False)
        with counters.lock:
            counters.reports += 1


print(f"mode={args.mode} pid={pid} warm-up {args.warmup:.0f} s, then {args.seconds:.0f} s measured, "
      f"a sample every {args.sample:.0f} s", flush=True)
samples = []  # (t, rss, anon, heap, counters)
most_reports = 0
started = time.time()
next_sample = started
next_report = started + REPORT_EVERY / 2
end = started + args.warmup + args.seconds
while time.time() < end:
    if not program_alive():
        time.sleep(0.5)
        fail(f"the program died (status {program.process.poll()}): {''.join(tail)}")
    if CHANGES:
        change_folder()
    if REPORTS and time.time() >= next_report:
        fault_report()
        next_report += REPORT_EVERY
    time.sleep(rng.uniform(1.0, 3.0) if CHANGES else 0.5)
    now = time.time()
    if now >= next_sample:
        open_now = len(report_windows())
        most_reports = max(most_reports, open_now)
        rss, anon, heap = memory_kib(pid)
        seen = counters.snapshot()
        samples.append((now - started, rss, anon, heap, seen))
        print(f"t={now - started:7.1f}s rss={rss / 1024:7.2f} MiB anon={anon / 1024:7.2f} MiB "
              f"heap={heap / 1024:7.2f} MiB reports_open={open_now} "
              + " ".join(f"{k.replace(' ', '_')}={v}" for k, v in seen.items()), flush=True)
        next_sample += args.sample

alive = program_alive()
if alive and args.wrap:
    os.kill(pid, 15)  # the program first, so that the wrapper sees it end
    program.process.wait(60)
program.stop()
shutil.rmtree(work, ignore_errors=True)
check(alive, "the program ran the whole soak")
check(most_reports <= 1, f"at most one error report was open at a time (most: {most_reports})")
measured = [s for s in samples if s[0] >= args.warmup]
if len(measured) < 4:
    fail(f"too few samples after the warm-up ({len(measured)})")
first, last = measured[0], measured[-1]
covered = {k: last[4][k] - first[4][k] for k in last[4]}
span = last[0] - first[0]
print(f"measured {span:.0f} s after a warm-up of {first[0]:.0f} s, {len(measured)} samples; covered: "
      + ", ".join(f"{v} {k}" for k, v in covered.items()))
slopes = {}
for index, label in ((1, "RSS"), (2, "anonymous"), (3, "[heap]")):
    slope, error = fit([(s[0], s[index]) for s in measured])
    slopes[label] = slope * 3600
    print(f"{label:>9}: {first[index] / 1024:8.2f} MiB -> {last[index] / 1024:8.2f} MiB, "
          f"slope {slope * 3600:+9.1f} KB/h (+-{error * 3600:.1f})")
if covered["music passes"]:
    print(f"RSS per music pass: {slopes['RSS'] / 3600 * span / covered['music passes'] * 1024:+.1f} bytes")
half = len(measured) // 2
rss_first = sum(s[1] for s in measured[:half]) / half
rss_second = sum(s[1] for s in measured[half:]) / (len(measured) - half)
check((rss_second - rss_first) / rss_first < 0.05,
      f"RSS stays flat between the halves ({(rss_second - rss_first) / rss_first * 100:+.2f} %)")
if args.max_kb_per_hour is not None:
    check(slopes["RSS"] < args.max_kb_per_hour,
          f"RSS slope {slopes['RSS']:+.1f} KB/h is below {args.max_kb_per_hour:g} KB/h")
