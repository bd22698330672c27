"""Support for the end-to-end tests: the real executable in a temporary program folder,
run under the X server and window manager that scripts/test starts (DISPLAY)."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def run(*args, check_rc=True, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if check_rc and result.returncode != 0:
        fail(f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


MUSIC = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "music.mp3"))


def playing_streams(pid, server=None):
    """How many sound streams the process has open on the session's sound server, or on server."""
    out = run("pactl", *(["--server=" + server] if server else []), "list", "sink-inputs", check_rc=False)
    return out.count(f'application.process.id = "{pid}"')


SOUND_RATE = 44100  # samples a second of what record_sound gives


def record_sound(seconds, server=None, monitor="@DEFAULT_MONITOR@"):
    """What the sink behind monitor plays during the next seconds, recorded with parec from
    the session's sound server or from server: mono 16-bit samples at SOUND_RATE."""
    args = ["parec", "-d", monitor, "--raw", "--format=s16le", f"--rate={SOUND_RATE}", "--channels=1",
            "--latency-msec=10"]
    if server:
        args.append("--server=" + server)
    recorder = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # Read as it comes: a pipe holds less than a second of it, and parec drops what it
    # cannot write.
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: recorder.stdout.read(8192), b"")))
    reader.start()
    time.sleep(seconds)
    recorder.terminate()
    reader.join()
    recorder.wait()
    data = b"".join(chunks)
    return memoryview(data[:len(data) // 2 * 2]).cast("h")


SOUND_WINDOW_MS = 5  # runs_of_sound judges a recording in windows of this length
SOUND_LOUD = 1000    # a window with a sample above this holds sound


def runs_of_sound(samples):
    """(start, end) in ms of each run of SOUND_WINDOW_MS windows with sound in samples (mono
    16-bit at SOUND_RATE)."""
    window = SOUND_RATE * SOUND_WINDOW_MS // 1000
    runs = []
    inside = False
    for w in range(len(samples) // window):
        chunk = samples[w * window:(w + 1) * window]
        sound = max(max(chunk), -min(chunk)) > SOUND_LOUD
        ms = w * SOUND_WINDOW_MS
        if sound and not inside:
            runs.append([ms, ms])
        if sound:
            runs[-1][1] = ms + SOUND_WINDOW_MS
        inside = sound
    return runs


def decoded(path):
    """The file as GStreamer decodes it: mono 16-bit samples at SOUND_RATE."""
    raw = subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "decodebin", "!", "audioconvert", "!",
         "audioresample", "!", f"audio/x-raw,format=S16LE,channels=1,rate={SOUND_RATE}", "!", "fdsink", "fd=1"],
        capture_output=True, check=True).stdout
    return memoryview(raw[:len(raw) // 2 * 2]).cast("h")


def sound_and_silence_ms(path):
    """How long one pass of the file sounds, and the silence it holds after its sound and
    before it (mp3 adds some of its own at both ends)."""
    samples = decoded(path)
    runs = runs_of_sound(samples)
    if len(runs) != 1:
        fail(f"{path}: one run of sound expected in the file, found {runs}")
    length_ms = len(samples) * 1000 // SOUND_RATE
    return runs[0][1] - runs[0][0], runs[0][0] + (length_ms - runs[0][1])


def sound_peak(seconds, server=None, monitor="@DEFAULT_MONITOR@"):
    """The loudest sample (0..32767) of what the sink behind monitor plays during the next
    seconds (see record_sound)."""
    return max((abs(v) for v in record_sound(seconds, server, monitor)), default=0)


def wait_for(condition, timeout, step=0.2):
    """condition()'s value once it is true, or its last value after timeout seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


class SoundServer:
    """A PulseAudio server of a test's own with one null sink lumivane_null, on a socket under
    folder, started as scripts/lib/common.sh starts the session's; kill() ends it as a crash
    does, and a new one on the same folder takes the same socket."""

    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "runtime")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.address = "unix:" + self.socket
        self.process = None

    def start(self):
        os.makedirs(os.path.join(self.runtime, "pulse"), exist_ok=True)
        os.chmod(self.runtime, 0o700)
        # No session bus: the session's own server holds PulseAudio's name on one that X11
        # may start on demand, and a server that finds the name taken ends.
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS="disabled:")
        with open(os.path.join(self.folder, "pulse.log"), "ab") as log:
            self.process = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n", "--disable-shm=true",
                 "-L", "module-null-sink sink_name=lumivane_null rate=44100 channels=2",
                 "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
                 "-L", "module-always-sink"], env=env, stdout=log, stderr=subprocess.STDOUT)
        answers = lambda: subprocess.run(["pactl", "--server=" + self.address, "info"],
                                         capture_output=True).returncode == 0
        check(wait_for(answers, 10, step=0.1), "a sound server answers on the socket")

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def sound(self):
        return sound_peak(1.0, server=self.address, monitor="lumivane_null.monitor")

    def restart_under(self, program, loud):
        """Kills the server under the program's music, waits until the program tells the
        loss, starts a new one a second later (as a restart takes); returns the seconds until
        the new server's sink carries sound above loud, or None when not within 10 s."""
        self.kill()
        check(wait_for(lambda: output_lines(program, ": sound output lost: "), 5), "the loss is told")
        time.sleep(1.0)
        self.start()
        t0 = time.time()
        back = wait_for(lambda: self.sound() > loud, 10, step=0)
        return time.time() - t0 if back else None


def output_lines(program, what):
    """The lines of the program's standard output and error so far that hold what."""
    return [l for l in program.output_so_far().splitlines() if what in l]


def framed(program):
    """The main window has a frame (the window is made anew by the first Escape)."""
    window = program.wait_for_window("LumivaneV1.0")
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", window_property(window, "_NET_FRAME_EXTENTS"))
    return m is not None and int(m.group(3)) > 0


def ends_within(program, seconds):
    """How long the program took to end, or None when it still runs after seconds."""
    t0 = time.time()
    try:
        program.process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.time() - t0


def exit_from_menu(program):
    """Exit from the context menu, then Yes; gives how long the program took to end after
    the Yes (None: it runs on)."""
    sw, sh = screen_size()
    run("xdotool", "mousemove", "100", str(sh - 200), "click", "3")
    time.sleep(0.8)
    run("xdotool", "key", "Up", "Return")
    boxes = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "提示", check_rc=False).split(), 5)
    check(bool(boxes), "Exit asks its question")
    run("xdotool", "windowactivate", "--sync", boxes[0], check_rc=False)
    run("xdotool", "key", "Return")
    return ends_within(program, 5)


def faketime_env(start, zone):
    """The environment for a program whose wall clock starts at start ("YYYY-MM-DD
    HH:MM:SS" in zone) and runs on from there (libfaketime; timers keep the real steady
    clock)."""
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
    if not found:
        fail("libfaketime is not installed")
    return dict(os.environ, TZ=zone, LD_PRELOAD=found[0], FAKETIME="@" + start, FAKETIME_DONT_FAKE_MONOTONIC="1")


def gbk_ini(values):
    """opt.ini bytes in GBK from a dict of key -> text (order kept)."""
    text = "[canshu]\r\n" + "".join(f"{k}={v}\r\n" for k, v in values.items())
    return text.encode("gb18030")


def make_jpeg(path, width, height, colour):
    run("convert", "-size", f"{width}x{height}", f"xc:{colour}", "-quality", "95", path)


STRIPE_DARK, STRIPE_LIGHT = 40, 215


def make_stripes(path, width, height):
    """A JPEG of one-pixel vertical stripes, dark and light by turns from a dark first
    column, stored without loss of a stripe (quality 100, no chroma subsampling)."""
    dark, light = bytes([STRIPE_DARK] * 3), bytes([STRIPE_LIGHT] * 3)
    row = b"".join(dark if x % 2 == 0 else light for x in range(width))
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + row * height)
    run("convert", ppm, "-quality", "100", "-sampling-factor", "1x1", path)
    os.remove(ppm)


def lost_stripes(shot, y, x0, x1):
    """How many columns from x0 to x1 (exclusive) on row y are not a stripe of their own:
    as dark or as light as the column before them, or neither dark nor light."""
    lost = 0
    previous = None
    for x in range(x0, x1):
        level = shot.pixel(x, y)[1]
        kind = "dark" if level < 80 else "light" if level > 175 else None
        if kind is None or kind == previous:
            lost += 1
        previous = kind
    return lost


class Program:
    """The executable copied alone into a fresh folder with opt.ini beside it."""

    def __init__(self, executable, ini_values=None, x11=True):
        if x11 and not os.environ.get("DISPLAY"):
            fail("no DISPLAY: run through scripts/test")
        self.dir = tempfile.mkdtemp(prefix="lumivane-e2e-")
        self.exe = os.path.join(self.dir, "lumivane")
        shutil.copy(executable, self.exe)
        self.pics = os.path.join(self.dir, "pics")
        os.mkdir(self.pics)
        if ini_values is not None:
            self.write_ini(ini_values)
        self.process = None
        self.window = None

    def write_ini(self, values):
        with open(os.path.join(self.dir, "opt.ini"), "wb") as f:
            f.write(gbk_ini(values))

    def start(self, cwd="/", args=(), env=None, command_prefix=(), wait_for_window=True):
        """Starts the program; command_prefix runs it through another command that execs it
        (the process id stays the program's)."""
        # Started from another folder: opt.ini must be found beside the executable.
        self.process = subprocess.Popen([*command_prefix, self.exe, *args], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        # Read as it comes, so that a test can follow what the program says while it runs.
        self._lines = []
        self._lines_lock = threading.Lock()
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        if wait_for_window:
            self.window = self.wait_for_window("LumivaneV1.0")
        return self.window

    def _read_output(self):
        for line in self.process.stdout:
            with self._lines_lock:
                self._lines.append(line.decode(errors="replace"))

    def wait_for_window(self, name, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                fail(f"the program ended with status {self.process.returncode}: {self.output()}")
            out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", name, check_rc=False)
            ids = out.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        fail(f"no visible window named {name!r} within {timeout} s")

    def output(self):
        """Everything the program wrote, once it has ended; empty while it runs."""
        if self.process and self.process.poll() is not None:
            self._reader.join(5)
            return self.output_so_far()
        return ""

    def output_so_far(self):
        """The lines the program has written up to now."""
        with self._lines_lock:
            return "".join(self._lines)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


# The program's note of the screen it covers, at start-up and at each change.
SCREEN_NOTE = re.compile(r"lumivane: (screen \S+ (\d+)x(\d+) scale ([0-9.]+)|no screen)")


# The program's line at start-up of how it switches the display off and on.
_POWER_MEANS = r"(X11 DPMS|Wayland output power \(wlr\)|HDMI-CEC on \S+)"
DISPLAY_POWER_NOTE = re.compile(rf"lumivane: display power: (none|{_POWER_MEANS}(, {_POWER_MEANS})*)( \(.*\))?")


def screen_notes(output):
    """The screen notes among the program's output lines, and the other lines but the
    display power's line at start-up."""
    lines = [line for line in output.splitlines() if not DISPLAY_POWER_NOTE.fullmatch(line)]
    notes = [line for line in lines if SCREEN_NOTE.fullmatch(line)]
    return notes, [line for line in lines if not SCREEN_NOTE.fullmatch(line)]


def fit(aw, ah, pw, ph):
    """(left, top, width, height) of a pw x ph picture fitted and centred in aw x ah,
    every quotient truncated."""
    h = ph * aw // pw
    if ah < h:
        w = pw * ah // ph
        return (aw - w) // 2, 0, w, ah
    return 0, (ah - h) // 2, aw, h


BACKDROP = (1, 0, 6)


def picture_box(shot, x, y, w, h):
    """The picture's bounds within the area at x, y, w x h of the screenshot, relative to
    it: what is not the backdrop on the row and the column through the area's centre."""
    def backdrop(pixel):
        return all(abs(a - b) <= 8 for a, b in zip(pixel, BACKDROP))
    row = [i for i in range(w) if not backdrop(shot.pixel(x + i, y + h // 2))]
    col = [i for i in range(h) if not backdrop(shot.pixel(x + w // 2, y + i))]
    if not row or not col:
        return None
    return row[0], col[0], row[-1] - row[0] + 1, col[-1] - col[0] + 1


def follows(what, condition, within=1.0, started=None):
    """Polls condition(), which gives (holds, detail), until it holds in a look begun
    within the given seconds of started (default: now); fails otherwise. Returns the
    detail of the look that held."""
    started = started or time.time()
    while True:
        began = time.time()
        ok, detail = condition()
        if ok:
            check(began - started <= within, f"{what} within {within} s ({began - started:.2f} s): {detail}")
            return detail
        if began - started > within:
            fail(f"{what} not within {within} s: {detail}")
        time.sleep(0.05)


def screen_size():
    out = run("xdpyinfo")
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out)
    return int(m.group(1)), int(m.group(2))


def window_geometry(window):
    """Absolute (x, y, width, height) of a window's client area."""
    out = run("xwininfo", "-id", window)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def window_property(window, name):
    return run("xprop", "-id", window, name, check_rc=False)


class Screenshot:
    """The whole screen as RGB pixels: of the X display, or given as binary PPM data
    (the Wayland tests take it with grim)."""

    def __init__(self, save_as=None, data=None):
        if data is None:
            data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True).stdout
        if save_as:
            subprocess.run(["convert", "ppm:-", save_as], input=data)
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not m:
            fail("cannot take a screenshot")
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.pixels = data[m.end():]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def bounds_not(self, colour, tolerance=8):
        """Bounding box (left, top, width, height) of the pixels that differ from colour."""
        left, top, right, bottom = self.width, self.height, -1, -1
        for y in range(self.height):
            row = self.pixels[y * self.width * 3:(y + 1) * self.width * 3]
            for x in range(self.width):
                r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
                if abs(r - colour[0]) > tolerance or abs(g - colour[1]) > tolerance or abs(b - colour[2]) > tolerance:
                    if x < left:
                        left = x
                    if x > right:
                        right = x
                    top = min(top, y)
                    bottom = y
        if right < 0:
            return None
        return left, top, right - left + 1, bottom - top + 1


def stop_processes(processes):
    """Terminates processes, last started first, and kills any that has not ended 5 s later."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
    for process in reversed(processes):
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
