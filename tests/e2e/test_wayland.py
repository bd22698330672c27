"""The show as a native Wayland client under sway (headless, run as an unprivileged user).

Awake: swayidle runs a command after 2 s without input; while the show runs it never
does, also after Escape has made the window anew with a frame; once the program has
ended, it does within a few seconds.

Following the screen: the headless output changes mode, turns and changes scale, and the
show window moves to a second output; each time the window covers its output, the
picture is fitted to it (judged on grim's screenshot of the output, in its own pixels),
and the program tells the screen on standard error. A key pressed right after a change
shows the next picture fitted to the new size."""

import os
import sys
import time

from lumivane_e2e import Program, check, fit, follows, make_jpeg, picture_box, screen_notes
from sway_session import SwaySession

IDLE_TIMEOUT_S = 2
WIDE, WIDE_SIZE = "1-wide.jpg", (4000, 1000)
TALL, TALL_SIZE = "2-tall.jpg", (1000, 4000)


def give_to(sway, folder):
    for root, dirs, files in os.walk(folder):
        sway.own(root)
        for name in files:
            sway.own(os.path.join(root, name))


def covering(sway, pid, picture_size, output=None):
    """The window fills the output and shows the picture fitted to it, in the output's
    own pixels; gives (holds, detail) for follows()."""
    def condition():
        rect = sway.output_rect(output)
        window = sway.window_rect(pid)
        shot = sway.screenshot(output)
        expected = fit(shot.width, shot.height, *picture_size)
        box = picture_box(shot, 0, 0, shot.width, shot.height)
        return window == rect and box == expected, \
            f"output {rect}, window {window}, picture box {box} in {shot.width}x{shot.height}, fit {expected}"
    return condition


def told(program, name, size, scale):
    notes, _ = screen_notes(program.output_so_far())
    return f"lumivane: screen {name} {size[0]}x{size[1]} scale {scale}" in notes


def main(executable):
    with SwaySession(1920, 1080) as sway:
        program = Program(executable, x11=False)
        program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "0", "picpath": program.pics})
        make_jpeg(os.path.join(program.pics, WIDE), *WIDE_SIZE, "red")
        make_jpeg(os.path.join(program.pics, TALL), *TALL_SIZE, "blue")
        give_to(sway, program.dir)
        mark = os.path.join(sway.runtime_dir, "idle-mark")
        try:
            run_show(sway, program, mark)
        finally:
            program.stop()


def run_show(sway, program, mark):
    program.start(command_prefix=sway.as_user(), env=sway.command_env({"QT_QPA_PLATFORM": "wayland"}),
                  wait_for_window=False)
    pid = program.process.pid
    follows("the program shows a window of its own on sway", lambda: (sway.window_of(pid) is not None, "window tree"),
            within=10)
    output = sway.output_name
    check(told(program, output, (1920, 1080), 1), f"the screen is told at start-up ({program.output_so_far()!r})")

    # No input from here on: the compositor would blank after 2 s.
    sway.start_idle_daemon(IDLE_TIMEOUT_S, mark)
    idle_from = time.time()
    follows("the wide picture fills the output", covering(sway, pid, WIDE_SIZE), within=8)
    time.sleep(max(0.0, idle_from + 8 - time.time()))
    check(not os.path.exists(mark), "no idle timeout while the show runs 8 s without input")

    for words, size, scale in [(("mode", "1080x1920"), (1080, 1920), 1), (("mode", "1280x720"), (1280, 720), 1),
                               (("mode", "1920x1080"), (1920, 1080), 1), (("transform", "90"), (1080, 1920), 1),
                               (("transform", "normal"), (1920, 1080), 1), (("scale", "2"), (1920, 1080), 2),
                               (("scale", "1"), (1920, 1080), 1)]:
        what = "output " + " ".join(words)
        sway.configure_output(*words)
        follows(f"{what}: the window covers the output, the wide picture fitted", covering(sway, pid, WIDE_SIZE))
        follows(f"{what}: the screen is told", lambda: (told(program, output, size, scale), "standard error"))

    sway.configure_output("mode", "1080x1920")
    sway.key("Right")
    follows("mode 1080x1920, Right at once: the tall picture fitted to the new size", covering(sway, pid, TALL_SIZE))

    second = sway.add_output()
    sway.configure_output("mode", "1280x720", output=second)
    sway.run("swaymsg", "move", "workspace", "to", "output", second)
    follows(f"moved to {second}: the window covers it, the tall picture fitted", covering(sway, pid, TALL_SIZE, second))
    follows(f"moved to {second}: the screen is told", lambda: (told(program, second, (1280, 720), 1), "standard error"))
    check(program.process.poll() is None, "the program runs on")
    check(not os.path.exists(mark), "no idle timeout through the changes")

    # Escape makes the window anew with a frame: the inhibitor goes to the new surface.
    sway.key("Escape")
    follows("Escape: the window is shown again, tiled on its output",
            lambda: ((sway.window_of(pid) or {}).get("fullscreen_mode") == 0, "window tree"), within=5)
    time.sleep(IDLE_TIMEOUT_S * 2)
    check(not os.path.exists(mark), f"no idle timeout {IDLE_TIMEOUT_S * 2} s after the last key, in the framed window")

    program.process.terminate()
    program.process.wait(10)
    ended = time.time()
    while not os.path.exists(mark) and time.time() < ended + IDLE_TIMEOUT_S + 3:
        time.sleep(0.1)
    check(os.path.exists(mark), f"the compositor goes idle within {IDLE_TIMEOUT_S + 3} s of the program's end"
                                f" ({time.time() - ended:.1f} s)")


main(sys.argv[1])
