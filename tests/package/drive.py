"""Drives an installed or unpacked Lumivane under the test session's X server: the command
given after "--" starts it (as an unprivileged user); this script, as root, watches the
screen for the first bundled picture, steps back to the last picture with a key, checks
that the music plays, saves a changed setting in the settings dialog, adds the program to
autostart, and ends it through the menu's Exit, which must end it with status 0.

usage: drive.py --exe PATH --ini PATH --autostart DIR --pictures DIR [--shots DIR]
                [--runner PATH] [--slow FACTOR] -- command...
  --exe        the program file the process must run (the user's copy, or the unpacked one)
  --ini        the opt.ini that Save must write (beside --exe)
  --autostart  the folder the autostart entry goes to
  --pictures   the bundled pictures, to know the first one on screen
  --runner     the program runs inside this one (qemu-user for another architecture): the
               process is the runner's, and its command line names --exe
  --slow       waits are this many times as long (an emulated program starts slower)"""

import argparse
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lumivane_e2e import Screenshot, check, fail, playing_streams, run, screen_size, sound_peak  # noqa: E402

GRID = 48  # samples per side when comparing the screen with a picture


def fit(aw, ah, pw, ph):
    """(left, top, width, height) of a pw x ph picture fitted and centred in aw x ah."""
    h = ph * aw // pw
    if ah < h:
        w = pw * ah // ph
        return (aw - w) // 2, 0, w, ah
    return 0, (ah - h) // 2, aw, h


class Reference:
    """A picture scaled to its fit on the screen, sampled on a grid."""

    def __init__(self, path, sw, sh):
        size = run("identify", "-format", "%w %h", path).split()
        self.name = os.path.basename(path)
        self.left, self.top, self.width, self.height = fit(sw, sh, int(size[0]), int(size[1]))
        data = subprocess.run(["convert", path, "-resize", f"{self.width}x{self.height}!", "-depth", "8", "rgb:-"],
                              capture_output=True, check=True).stdout
        self.points = []
        for j in range(GRID):
            for i in range(GRID):
                x, y = (2 * i + 1) * self.width // (2 * GRID), (2 * j + 1) * self.height // (2 * GRID)
                k = (y * self.width + x) * 3
                self.points.append((self.left + x, self.top + y, tuple(data[k:k + 3])))

    def distance(self, shot):
        """Mean absolute difference per channel between the screen and the picture."""
        total = 0
        for x, y, colour in self.points:
            total += sum(abs(a - b) for a, b in zip(shot.pixel(x, y), colour))
        return total / (3 * len(self.points))


def windows_of(pid, caption):
    """The program's windows on screen with the given caption, or, for a caption ending in
    "*", starting with the text before it. Compared here: a pattern for xdotool's --name
    also matches windows of other captions."""
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check_rc=False)
    names = {w: run("xdotool", "getwindowname", w, check_rc=False).rstrip("\n") for w in out.split()}
    if caption.endswith("*"):
        return [w for w, name in names.items() if name.startswith(caption[:-1])]
    return [w for w, name in names.items() if name == caption]


SLOW = 1.0


def wait_for(what, probe, timeout=15):
    timeout *= SLOW
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.2)
    fail(f"{what} within {timeout} s")


def read_ini(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("gb18030")
    return dict(line.split("=", 1) for line in text.split("\r\n") if "=" in line)


def click(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--ini", required=True)
    parser.add_argument("--autostart", required=True)
    parser.add_argument("--pictures", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--runner")
    parser.add_argument("--slow", type=float, default=1.0)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    global SLOW
    SLOW = args.slow
    shot_path = lambda name: os.path.join(args.shots, name) if args.shots else None

    sw, sh = screen_size()
    pictures = sorted(glob.glob(os.path.join(args.pictures, "*.jpg")))
    check(len(pictures) >= 2, f"the bundled pictures are there ({len(pictures)} in {args.pictures})")
    references = [Reference(p, sw, sh) for p in pictures]

    process = subprocess.Popen(args.command, cwd="/", stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        def alive_window():
            if process.poll() is not None:
                fail(f"the program ended with status {process.returncode}: "
                     f"{process.stdout.read().decode(errors='replace')}")
            ids = windows_of(process.pid, "LumivaneV1.0*")
            return ids[0] if ids else None
        window = wait_for("the main window shows", alive_window)
        if args.runner:
            with open(f"/proc/{process.pid}/cmdline", "rb") as f:
                cmdline = [a.decode() for a in f.read().split(b"\0") if a]
            check(os.path.realpath(f"/proc/{process.pid}/exe") == os.path.realpath(args.runner)
                  and os.path.realpath(args.exe) in [os.path.realpath(a) for a in cmdline if os.path.exists(a)],
                  f"the running program is {args.exe} in {args.runner}")
        else:
            check(os.path.realpath(f"/proc/{process.pid}/exe") == os.path.realpath(args.exe),
                  f"the running program is {args.exe}")
        status = open(f"/proc/{process.pid}/status").read()
        uid = next(line.split()[1] for line in status.splitlines() if line.startswith("Uid:"))
        check(uid != "0", f"the program runs as an unprivileged user (uid {uid})")

        # The first tick shows the first picture; each picture stays 5 s.
        def picture_shows(index):
            def probe():
                shot = Screenshot()
                distances = [r.distance(shot) for r in references]
                best = min(range(len(references)), key=lambda i: distances[i])
                if best == index and distances[index] < 12:
                    return shot, distances
                return None
            return probe
        shot, distances = wait_for(f"{references[0].name} shows", picture_shows(0), timeout=20)
        if args.shots:
            Screenshot(shot_path("first-picture.png"))
        print(f"ok: {references[0].name} on screen (mean difference per channel: "
              + ", ".join(f"{r.name} {d:.1f}" for r, d in zip(references, distances)) + ")")

        # Left, at once: from the first picture back to the last one, where the 5 s tick
        # (forward) would never go next.
        run("xdotool", "windowactivate", "--sync", window, check_rc=False)
        run("xdotool", "key", "Left")
        _, distances = wait_for(f"Left shows {references[-1].name}", picture_shows(len(references) - 1), timeout=4)
        print(f"ok: Left steps back to {references[-1].name} (mean difference per channel: "
              + ", ".join(f"{r.name} {d:.1f}" for r, d in zip(references, distances)) + ")")
        check(wait_for("a sound stream plays", lambda: playing_streams(process.pid) > 0), "the music has a stream")
        peak = wait_for("the music sounds on the session's sink", lambda: (lambda p: p > 1000 and p)(sound_peak(1.0)))
        print(f"ok: the music sounds on the session's default sink (peak {peak} of 32767 in 1 s)")

        # Settings: the first entry of the context menu.
        ini_before = read_ini(args.ini)
        click(sw // 2, sh // 2, 3)
        time.sleep(0.8)
        run("xdotool", "key", "Down", "Return")
        dialog = wait_for("the settings dialog opens", lambda: (windows_of(process.pid, "设置") or [None])[0])
        # By keyboard, which needs no geometry: the dialog opens with the play order box
        # focused; five Tabs reach the seconds between slides, three back the Save button
        # (Return does nothing in this dialog; Space presses the focused button).
        new_qiehuan = "7" if ini_before.get("qiehuan") != "7" else "8"
        run("xdotool", "windowactivate", "--sync", dialog, check_rc=False)
        time.sleep(0.5)
        run("xdotool", "key", "--delay", "100", *["Tab"] * 5, "ctrl+a")
        run("xdotool", "type", "--delay", "100", new_qiehuan)
        if args.shots:
            Screenshot(shot_path("settings.png"))
        run("xdotool", "key", "--delay", "100", *["shift+Tab"] * 3, "space")
        wait_for("opt.ini holds the new value", lambda: read_ini(args.ini).get("qiehuan") == new_qiehuan)
        ini_after = read_ini(args.ini)
        check(ini_after == {**ini_before, "qiehuan": new_qiehuan},
              f"Save wrote {args.ini}: qiehuan={new_qiehuan}, the other keys as they were ({ini_after})")
        box = wait_for("Save confirms", lambda: (windows_of(process.pid, "Lumivane") or [None])[0])
        run("xdotool", "windowactivate", "--sync", box, check_rc=False)
        run("xdotool", "key", "Return")
        wait_for("the confirmation closes", lambda: not windows_of(process.pid, "Lumivane"))
        run("xdotool", "windowactivate", "--sync", dialog, check_rc=False)
        run("xdotool", "key", "--delay", "100", "Tab", "space")  # from Save to Cancel
        wait_for("the settings dialog closes", lambda: not windows_of(process.pid, "设置"))

        # Autostart: the second entry (the third is greyed out).
        click(sw // 2, sh // 2, 3)
        time.sleep(0.8)
        run("xdotool", "key", "Down", "Down", "Return")
        entries = wait_for("an autostart entry is written",
                           lambda: glob.glob(os.path.join(args.autostart, "*.desktop")))
        with open(entries[0], encoding="utf-8") as f:
            entry = f.read()
        check(f'Exec="{args.exe}"' in entry, f"the autostart entry starts {args.exe}")
        box = wait_for("autostart confirms", lambda: (windows_of(process.pid, "Lumivane") or [None])[0])
        run("xdotool", "windowactivate", "--sync", box, check_rc=False)
        run("xdotool", "key", "Return")
        wait_for("the confirmation closes", lambda: not windows_of(process.pid, "Lumivane"))
        check(process.poll() is None, "the program keeps running")

        # Exit: the last entry of the context menu, then Yes (the default button).
        click(sw // 2, sh // 2, 3)
        time.sleep(0.8)
        run("xdotool", "key", "Up", "Return")
        box = wait_for("Exit asks its question", lambda: (windows_of(process.pid, "提示") or [None])[0])
        run("xdotool", "windowactivate", "--sync", box, check_rc=False)
        run("xdotool", "key", "Return")
        status = wait_for("the program ends after Exit", lambda: process.poll() is not None and [process.returncode])
        check(status == [0], f"Exit ends the program with status 0 (status {status[0]})")
    except SystemExit:
        if args.shots:
            Screenshot(shot_path("failure.png"))
        raise
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


main()
