"""HiDPI through a change of screen, on X11: at QT_SCALE_FACTOR 2 and 1.5, a picture of
one-pixel stripes the size of the screen keeps every stripe on screen; the screen turns
to portrait (Xephyr -resizeable, resized from its outer server), the picture on show is
fitted anew, and the next picture, a portrait one of one-pixel stripes, keeps every
stripe too. The program tells the screen's size in device pixels and its scale."""

import os
import sys

from lumivane_e2e import Program, Screenshot, check, fit, follows, lost_stripes, make_stripes, picture_box, run, \
    screen_notes, window_geometry
from nested_x import NestedX

WIDE, WIDE_SIZE = "1-stripes.jpg", (1920, 1080)
TALL, TALL_SIZE = "2-stripes-tall.jpg", (1080, 1920)


def showing(window, size, picture_size):
    """The window covers the screen (device pixels) and the picture's box is its fit there,
    to a pixel: at a scale of 1.5 the fit is made in logical pixels, which may round."""
    w, h = size
    expected = fit(w, h, *picture_size)

    def condition():
        geometry = window_geometry(window)
        box = picture_box(Screenshot(), 0, 0, w, h)
        close = box is not None and all(abs(a - b) <= 1 for a, b in zip(box, expected))
        return geometry == (0, 0, w, h) and close, f"window {geometry}, picture box {box}, fit {expected}"
    return condition


def show_at_scale(executable, scale):
    with NestedX(1920, 1080) as nested:
        os.environ["DISPLAY"] = nested.display
        program = Program(executable)
        program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "0", "picpath": program.pics})
        make_stripes(os.path.join(program.pics, WIDE), *WIDE_SIZE)
        make_stripes(os.path.join(program.pics, TALL), *TALL_SIZE)
        try:
            window = program.start(env=dict(os.environ, QT_SCALE_FACTOR=scale))
            follows(f"scale {scale}: the stripes fill the 1920x1080 screen", showing(window, (1920, 1080), WIDE_SIZE),
                    within=8)
            lost = lost_stripes(Screenshot(), 540, 0, 1920)
            check(lost == 0, f"scale {scale}: every stripe is on screen ({lost} of 1920 columns lost)")
            run("xdotool", "windowactivate", "--sync", window, check_rc=False)

            nested.resize(1080, 1920)
            follows(f"scale {scale}, portrait: the stripes fitted anew", showing(window, (1080, 1920), WIDE_SIZE))
            run("xdotool", "key", "Right")
            follows(f"scale {scale}, portrait: the portrait stripes fill the screen",
                    showing(window, (1080, 1920), TALL_SIZE))
            lost = lost_stripes(Screenshot(), 960, 0, 1080)
            check(lost == 0, f"scale {scale}: every stripe is on screen ({lost} of 1080 columns lost)")

            notes, _ = screen_notes(program.output_so_far())
            sizes = [" ".join(n.split()[3:]) for n in notes]
            check(sizes == [f"1920x1080 scale {scale}", f"1080x1920 scale {scale}"],
                  f"scale {scale}: the screens told in device pixels with their scale ({notes})")
        finally:
            program.stop()


for factor in ("2", "1.5"):
    show_at_scale(sys.argv[1], factor)
