"""The real program on a private session bus (run under dbus-run-session) with a mock
org.freedesktop.ScreenSaver: one Inhibit with the application name "Lumivane" while it
runs, the matching UnInhibit when it ends (menu exit; close box after Escape); with no
such service on the bus it runs and ends as usual, saying nothing. With opening hours
(and a wall clock moved by libfaketime) the inhibition is given back at closing and
asked for again at opening."""

import os
import re
import subprocess
import sys
import time

import dbus
import dbusmock

from lumivane_e2e import Program, check, fail, faketime_env, make_jpeg, run, screen_notes, screen_size, window_property

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
COOKIE = 7001


def start_program(hours=None, env=None):
    program = Program(sys.argv[1])
    make_jpeg(os.path.join(program.pics, "a.jpg"), 800, 600, "#3080c0")
    music = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "music.mp3")
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": program.pics,
                       "musicpath": os.path.normpath(music)})
    if hours:
        with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
            f.write(f"[yingye]\r\nmeitian={hours}\r\n".encode())
    window = program.start(env=env)
    time.sleep(1.5)
    return program, window


def exit_through_menu(program):
    sw, sh = screen_size()
    run("xdotool", "mousemove", "100", str(sh - 200), "click", "3")
    time.sleep(0.8)
    run("xdotool", "key", "Up", "Return")
    time.sleep(1.0)
    run("xdotool", "key", "Return")  # Yes


def exit_through_close_box(program, window):
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    run("xdotool", "key", "Escape")
    deadline = time.time() + 10
    top = 0
    while time.time() < deadline and top == 0:
        time.sleep(0.3)
        window = program.wait_for_window("LumivaneV1.0")
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", window_property(window, "_NET_FRAME_EXTENTS"))
        top = int(m.group(3)) if m else 0
    if top == 0:
        fail("Escape gave the window no frame")
    time.sleep(1.0)
    return window, top


def ended(program):
    try:
        status = program.process.wait(10)
    except subprocess.TimeoutExpired:
        fail("the program did not end")
    check(status == 0, f"the program ended with status 0 ({status})")
    notes, others = screen_notes(program.output())
    check(len(notes) == 1 and others == [], f"nothing on standard error but the screen at start-up ({notes + others!r})")


def calls(mock, method):
    return [list(args) for _, name, args in mock.GetCalls() if name == method]


if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    fail("no session bus: run under dbus-run-session")

# No screen saver service on the bus: the program carries on silently.
program, window = start_program()
try:
    check(program.process.poll() is None, "without the service the program runs")
    exit_through_menu(program)
    ended(program)
finally:
    program.stop()

server = dbusmock.DBusTestCase.spawn_server(NAME, PATH, NAME, system_bus=False, stdout=subprocess.DEVNULL)
try:
    mock = dbus.Interface(dbus.SessionBus().get_object(NAME, PATH), dbusmock.MOCK_IFACE)
    mock.AddMethod(NAME, "Inhibit", "ss", "u", f"ret = {COOKIE}")
    mock.AddMethod(NAME, "UnInhibit", "u", "", "")

    for how in ("menu exit", "close box after Escape"):
        mock.ClearCalls()
        program, window = start_program()
        try:
            inhibits = calls(mock, "Inhibit")
            check(len(inhibits) == 1 and inhibits[0][0] == "Lumivane" and inhibits[0][1] != "",
                  f"{how}: one Inhibit by Lumivane with a reason while the show runs ({inhibits})")
            check(calls(mock, "UnInhibit") == [], f"{how}: no UnInhibit while it runs")
            if how == "menu exit":
                exit_through_menu(program)
            else:
                window, top = exit_through_close_box(program, window)
                check(len(calls(mock, "Inhibit")) == 1, f"{how}: the re-show after Escape asks no second time")
                sw, _ = screen_size()
                run("xdotool", "mousemove", str(sw - 10), str(top // 2), "click", "1")
            ended(program)
            check(calls(mock, "UnInhibit") == [[COOKIE]], f"{how}: the matching UnInhibit at the end")
            check(len(calls(mock, "Inhibit")) == 1, f"{how}: still one Inhibit")
        finally:
            program.stop()

    # Closed from 12:00 to 12:01 on the program's clock, which starts at 11:59:55.
    mock.ClearCalls()
    program, window = start_program("08:00-12:00,12:01-20:00", faketime_env("2024-06-03 11:59:55", "Europe/Berlin"))
    try:
        started = time.time()
        check(len(calls(mock, "Inhibit")) == 1 and calls(mock, "UnInhibit") == [], "hours: one Inhibit while open")
        deadline = time.time() + 20
        while time.time() < deadline and not calls(mock, "UnInhibit"):
            time.sleep(0.2)
        check(calls(mock, "UnInhibit") == [[COOKIE]], f"hours: the UnInhibit at closing, {time.time() - started:.1f} s in")
        deadline = time.time() + 75
        while time.time() < deadline and len(calls(mock, "Inhibit")) < 2:
            time.sleep(0.5)
        opened = time.time() - started
        check(len(calls(mock, "Inhibit")) == 2 and opened > 55, f"hours: a second Inhibit at opening, {opened:.1f} s in")
        check(len(calls(mock, "UnInhibit")) == 1, "hours: no second UnInhibit while open again")
        exit_through_menu(program)
        ended(program)
        check(calls(mock, "UnInhibit") == [[COOKIE], [COOKIE]], "hours: the matching UnInhibit at the end")
    finally:
        program.stop()
finally:
    server.terminate()
    server.wait()
