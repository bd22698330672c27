"""A screen that changes under the show, on X11: Xephyr -resizeable in an Xvfb of its own,
with openbox inside, resized from the outer server as a monitor switched to another mode
or turned to portrait, through 1920x1080, 1080x1920, 1280x720 and back to 1920x1080.

Each time, within a second, the full-screen window covers the new screen and the picture
fits it: the picture on show is fitted anew with no step, read again for a larger screen,
and a key pressed right after a change shows the next picture fitted to the new size,
from pixels decoded for it. Pictures of one-pixel stripes the size of the screen keep
every stripe, though they were read or decoded ahead for the screen before the change.
The music plays on, never restarted. The
program tells each screen once on standard error. After Escape the framed window stays
maximised on the new geometry, its slide fitted to the client area, the music playing on."""

import os
import re
import sys
import time

from lumivane_e2e import (MUSIC, Program, Screenshot, check, fail, fit, follows, lost_stripes, make_jpeg, make_stripes,
                          picture_box, run, screen_notes, window_geometry, window_property)
from nested_x import NestedX

WIDE, WIDE_SIZE, WIDE_COLOUR = "1-wide.jpg", (4000, 1000), (200, 40, 30)
TALL, TALL_SIZE, TALL_COLOUR = "2-tall.jpg", (1000, 4000), (30, 60, 200)
STRIPES, STRIPES_SIZE = "3-stripes.jpg", (1920, 1080)
TALL_STRIPES, TALL_STRIPES_SIZE = "4-stripes-tall.jpg", (1080, 1920)


def centre_colour(shot, x, y, w, h):
    return shot.pixel(x + w // 2, y + h // 2)


def near(pixel, colour):
    return all(abs(a - b) <= 12 for a, b in zip(pixel, colour))


def stream_ids(pid):
    """The ids of the sound streams the process has open on the session's sound server."""
    out = run("pactl", "list", "sink-inputs", check_rc=False)
    return [m.group(1) for m in re.finditer(r"Sink Input #(\d+)((?:\n\t.*)*)", out)
            if f'application.process.id = "{pid}"' in m.group(2)]


def full_screen_showing(window, size, picture_size, colour=None):
    """The window covers the screen of that size and shows the picture fitted to it."""
    w, h = size
    expected = fit(w, h, *picture_size)

    def condition():
        geometry = window_geometry(window)
        if geometry != (0, 0, w, h):
            return False, f"window {geometry}"
        shot = Screenshot()
        box = picture_box(shot, 0, 0, w, h)
        right_colour = colour is None or near(centre_colour(shot, 0, 0, w, h), colour)
        return box == expected and right_colour, f"window {geometry}, picture box {box}, fit {expected}"
    return condition


def main(executable):
    with NestedX(1920, 1080) as nested:
        os.environ["DISPLAY"] = nested.display
        program = Program(executable)
        program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "0", "picpath": program.pics, "musicpath": MUSIC})
        make_jpeg(os.path.join(program.pics, WIDE), *WIDE_SIZE, "rgb({},{},{})".format(*WIDE_COLOUR))
        make_jpeg(os.path.join(program.pics, TALL), *TALL_SIZE, "rgb({},{},{})".format(*TALL_COLOUR))
        make_stripes(os.path.join(program.pics, STRIPES), *STRIPES_SIZE)
        make_stripes(os.path.join(program.pics, TALL_STRIPES), *TALL_STRIPES_SIZE)
        try:
            run_show(program, nested)
        finally:
            program.stop()


def run_show(program, nested):
    # qiehuan 0: the first tick (3 s) shows the wide picture, then the show stands still.
    window = program.start()
    pid = program.process.pid
    follows("the wide picture fills the 1920x1080 screen",
            full_screen_showing(window, (1920, 1080), WIDE_SIZE, WIDE_COLOUR), within=8)
    streams = stream_ids(pid)
    check(len(streams) == 1, f"the music plays ({streams})")
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)  # the keys go to the show

    # Turned to portrait: the picture on show is fitted anew, no step.
    nested.resize(1080, 1920)
    follows("portrait 1080x1920: the window covers the screen, the wide picture fitted anew",
            full_screen_showing(window, (1080, 1920), WIDE_SIZE, WIDE_COLOUR))

    # Another mode, and a key at once: the next picture fitted to the new size.
    nested.resize(1280, 720)
    run("xdotool", "key", "Right")
    follows("1280x720, Right at once: the tall picture fitted to the new screen",
            full_screen_showing(window, (1280, 720), TALL_SIZE, TALL_COLOUR))

    # A step at 1280x720: the stripes, read for that screen. Back to 1920x1080: the picture
    # on show is read again for the larger screen, every stripe on it.
    run("xdotool", "key", "Right")
    follows("Right at 1280x720: the stripes fill the screen", full_screen_showing(window, (1280, 720), STRIPES_SIZE))
    nested.resize(1920, 1080)
    follows("1920x1080: the stripes fill the screen", full_screen_showing(window, (1920, 1080), STRIPES_SIZE))
    lost = lost_stripes(Screenshot(), 540, 0, 1920)
    check(lost == 0, f"every one-pixel stripe is on screen ({lost} of 1920 columns lost)")

    # Portrait, and a key at once: the tall stripes were decoded ahead for 1920x1080, where
    # they fit in 607x1080; shown now, they come from pixels decoded for 1080x1920.
    nested.resize(1080, 1920)
    run("xdotool", "key", "Right")
    follows("portrait 1080x1920, Right at once: the tall stripes fill the screen",
            full_screen_showing(window, (1080, 1920), TALL_STRIPES_SIZE))
    lost = lost_stripes(Screenshot(), 960, 0, 1080)
    check(lost == 0, f"every one-pixel stripe is on screen ({lost} of 1080 columns lost)")
    state = window_property(window, "_NET_WM_STATE")
    check("_NET_WM_STATE_FULLSCREEN" in state and "_NET_WM_STATE_ABOVE" in state,
          f"the window is still full screen and on top ({state.strip()})")

    check(stream_ids(pid) == streams, "the music played on, never opened or started again")
    notes, _ = screen_notes(program.output_so_far())
    sizes = [n.split()[3] for n in notes]
    check(sizes == ["1920x1080", "1080x1920", "1280x720", "1920x1080", "1080x1920"],
          f"the screen is told at start-up and once for each change ({notes})")

    # Framed and maximised: the window manager keeps it maximised on the new geometry.
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "Escape")
    window = framed_window(program)
    time.sleep(0.5)
    # Escape starts the show again, and with it the music: one stream, kept from here on.
    streams = stream_ids(pid)
    check(len(streams) == 1, f"the music plays in the framed window ({streams})")
    nested.resize(1920, 1080)

    def maximised():
        state = window_property(window, "_NET_WM_STATE")
        x, y, w, h = window_geometry(window)
        left, right, top, bottom = frame_extents(window)
        if not ("_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state):
            return False, f"state {state.strip()}"
        if (x - left, w + left + right, y - top, h + top + bottom) != (0, 1920, 0, 1080):
            return False, f"client area {(x, y, w, h)}, frame {(left, right, top, bottom)}"
        box = picture_box(Screenshot(), x, y, w, h)
        expected = fit(w, h, *TALL_STRIPES_SIZE)
        return box == expected, f"client area {(x, y, w, h)}, picture box {box}, fit {expected}"
    follows("framed 1920x1080: the window stays maximised on the new screen, the tall stripes fitted to its client area",
            maximised)
    check(stream_ids(pid) == streams, "the music played on through the change")


def frame_extents(window):
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", window_property(window, "_NET_FRAME_EXTENTS"))
    return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)


def framed_window(program, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        window = program.wait_for_window("LumivaneV1.0")
        if frame_extents(window)[2] > 0 and "MAXIMIZED_HORZ" in window_property(window, "_NET_WM_STATE"):
            return window
        time.sleep(0.2)
    fail("Escape gave the window no frame")


main(sys.argv[1])
