"""The real program started from another folder: its window covers the screen without a
frame, stays on top, and shows the near-black backdrop everywhere. Qt's own options on
the command line change nothing: the program reads no command line, and neither does Qt."""

import os
import sys
import time

from lumivane_e2e import Program, Screenshot, check, screen_size, window_geometry, window_property

BACKDROP = (1, 0, 6)

program = Program(sys.argv[1], {"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": "/nonexistent"})
# Each would show: no window on the X server, a red window of 100 x 100 at 5, 5, right to
# left.
style = os.path.join(program.dir, "red.qss")
with open(style, "w") as f:
    f.write("QWidget { background: red; }\n")
QT_OPTIONS = ["-platform", "offscreen", "-stylesheet", style, "-geometry", "100x100+5+5", "-reverse"]
try:
    window = program.start(cwd="/", args=QT_OPTIONS)
    time.sleep(1.0)
    sw, sh = screen_size()
    check(window_geometry(window) == (0, 0, sw, sh), f"the window covers the {sw}x{sh} screen")
    extents = window_property(window, "_NET_FRAME_EXTENTS")
    check("= 0, 0, 0, 0" in extents or "not found" in extents or "no such atom" in extents,
          f"the window has no frame ({extents.strip()})")
    check(window_property(window, "WM_NAME").strip().endswith(
        '"LumivaneV1.0      Lumivane picture show for shop windows and halls"'), "the caption is the program's own")
    state = window_property(window, "_NET_WM_STATE")
    check("_NET_WM_STATE_ABOVE" in state, "the window stays on top")
    shot = Screenshot()
    samples = [(0, 0), (sw - 1, 0), (0, sh - 1), (sw - 1, sh - 1), (sw // 2, sh // 2), (37, 811)]
    check(all(shot.pixel(x, y) == BACKDROP for x, y in samples), "the backdrop is (1, 0, 6) across the screen")
    check(program.process.poll() is None, "the program keeps running")
finally:
    program.stop()
