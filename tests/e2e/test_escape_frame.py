"""Escape on the real program: the first gives the window a frame with a title bar that
shows the caption, the window stays maximised and on top; a second changes nothing of
the frame; the close box then ends the program at once with status 0. Then, with a
picture on screen and the ticks stopped, the slide fits the framed client area once the
window manager has given the frame its size."""

import re
import subprocess
import sys
import time

from lumivane_e2e import (MUSIC, Program, fit, playing_streams, Screenshot, check, fail, make_jpeg, run, screen_notes,
                          screen_size, window_geometry, window_property)

CAPTION_START = "LumivaneV1.0      "


def frame_extents(window):
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", window_property(window, "_NET_FRAME_EXTENTS"))
    return tuple(int(v) for v in m.groups()) if m else None


def type_escape(window):
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "Escape")


def framed_window(program, timeout=10):
    """The main window once the window manager has framed it."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        window = program.wait_for_window("LumivaneV1.0")
        extents = frame_extents(window)
        if extents and extents[2] > 0 and "MAXIMIZED_HORZ" in window_property(window, "_NET_WM_STATE"):
            return window
        time.sleep(0.2)
    fail("the window got no frame")


BACKDROP = (1, 0, 6)
PICTURE_SIZE, PICTURE_COLOUR = (1600, 900), (200, 40, 30)


def slide_bounds(shot, x, y, w, h):
    """Bounds of the picture within the client area at x, y, w x h, relative to it, from
    the row and the column through the client area's centre."""
    def extent(pixels):
        inside = [i for i, p in enumerate(pixels) if all(abs(a - b) <= 12 for a, b in zip(p, PICTURE_COLOUR))]
        return (inside[0], inside[-1]) if inside else None
    row = extent([shot.pixel(x + i, y + h // 2) for i in range(w)])
    col = extent([shot.pixel(x + w // 2, y + i) for i in range(h)])
    if row is None or col is None:
        return None
    return row[0], col[0], row[1] - row[0] + 1, col[1] - col[0] + 1


def escape_with_a_picture_on_screen(executable):
    program = Program(executable)
    # qiehuan 0: the first tick shows the picture, then the show stands still.
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "0", "picpath": program.pics})
    make_jpeg(f"{program.pics}/wide.jpg", *PICTURE_SIZE, "rgb({},{},{})".format(*PICTURE_COLOUR))
    try:
        window = program.start()
        sw, sh = screen_size()
        deadline = time.time() + 8
        while Screenshot().pixel(sw // 2, sh // 2) == BACKDROP and time.time() < deadline:
            time.sleep(0.2)
        bounds = slide_bounds(Screenshot(), 0, 0, sw, sh)
        check(bounds == fit(sw, sh, *PICTURE_SIZE), f"the picture fills the screen before Escape ({bounds})")

        type_escape(window)
        window = framed_window(program)
        time.sleep(1.0)  # nothing fits the slide any more but the re-show
        x, y, w, h = window_geometry(window)
        check(h < sh, f"the framed client area is lower than the screen ({w}x{h})")
        bounds = slide_bounds(Screenshot(), x, y, w, h)
        check(bounds == fit(w, h, *PICTURE_SIZE),
              f"the picture fits the framed {w}x{h} client area: {bounds}, expected {fit(w, h, *PICTURE_SIZE)}")
    finally:
        program.stop()


program = Program(sys.argv[1], {"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": "/nonexistent",
                                "musicpath": MUSIC})
try:
    window = program.start()
    time.sleep(1.0)
    check(playing_streams(program.process.pid) == 1, "the music plays")
    sw, sh = screen_size()
    check(frame_extents(window) in (None, (0, 0, 0, 0)), "no frame before Escape")

    type_escape(window)
    window = framed_window(program)
    time.sleep(0.5)
    check(playing_streams(program.process.pid) == 1, "the music plays on after the re-show, one stream")
    left, right, top, bottom = frame_extents(window)
    check(top > 0, f"the first Escape gives a title bar ({top} px)")
    state = window_property(window, "_NET_WM_STATE")
    check("_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state,
          "the window stays maximised")
    check("_NET_WM_STATE_FULLSCREEN" not in state, "the window is no longer full-screen")
    check("_NET_WM_STATE_ABOVE" in state, "the window stays on top")
    title = window_property(window, "_NET_WM_NAME")
    check(re.search(r'= "' + re.escape(CAPTION_START) + r'[^"]+"$', title.strip()) is not None,
          f"the title bar shows the caption alone ({title.strip()})")
    actions = window_property(window, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("MINIMIZE", "MAXIMIZE_HORZ", "CLOSE"):
        check(f"_NET_WM_ACTION_{action}" in actions, f"the frame offers {action.lower()}")
    x, y, w, h = window_geometry(window)
    check((x, w) == (0, sw) and y == top and y + h + bottom == sh,
          f"the framed window fills the screen ({x}, {y}, {w}, {h})")
    time.sleep(0.5)
    shot = Screenshot()
    check(shot.pixel(sw // 2, sh // 2) == (1, 0, 6), "the backdrop still fills the client area")
    check(shot.pixel(sw // 2, top // 2) != (1, 0, 6), "the title bar is drawn above it")

    type_escape(window)
    time.sleep(1.0)
    check(program.wait_for_window("LumivaneV1.0") == window, "a second Escape keeps the window")
    check(frame_extents(window) == (left, right, top, bottom), "a second Escape keeps the frame")
    check("_NET_WM_STATE_MAXIMIZED_HORZ" in window_property(window, "_NET_WM_STATE"), "and the window maximised")

    # The close box is the rightmost button of the title bar.
    run("xdotool", "mousemove", str(sw - 10), str(top // 2), "click", "1")
    try:
        status = program.process.wait(10)
    except subprocess.TimeoutExpired:
        fail("the close box did not end the program (a question would keep it waiting)")
    check(status == 0, f"the close box ends the program with status 0 (status {status})")
    notes, others = screen_notes(program.output())
    # Two shows and rescans every five seconds: the missing folder is told once.
    check(others == ["lumivane: picture folder /nonexistent/: No such file or directory"],
          f"the missing picture folder is told once, and nothing else ({others!r})")
    check(len(notes) == 1 and notes[0].endswith(f" {sw}x{sh} scale 1"),
          f"the screen is told once: the window made anew with its frame stays on it ({notes!r})")
finally:
    program.stop()

escape_with_a_picture_on_screen(sys.argv[1])
