"""The output's power at closing and opening, as a native Wayland client under sway
(headless, run as an unprivileged user), with the wall clock moved by libfaketime: the
program starts ten seconds before closing time, closes at noon and opens a minute later.

sway 1.7's headless output cannot really be switched off ("Failed to commit output"; its
IPC keeps "dpms": true), so the requests are read on the wire (WAYLAND_DEBUG=client): the
program binds the compositor's output power manager, asks for the output's power control,
asks for power off at closing and on at opening, and for nothing before closing or in
between. The compositor's answers (the power object's mode and failed events) are read on
the wire as well: a failed answer is told once on standard error, and the show closes and
opens all the same. Where the compositor does switch the output, its IPC must show it off
while closed and on again after the opening.

Then once more with another client holding the output's power control (wlroots gives it
to one client at a time, and answers the program with failed): the refusal is told once
on standard error, and the show closes and opens all the same (judged on grim's
screenshots)."""

import os
import re
import subprocess
import sys
import time

from lumivane_e2e import Program, check, fail, faketime_env, make_jpeg, screen_notes, wait_for
from sway_session import SwaySession

ZONE = "Europe/Berlin"
START = "2024-06-03 11:59:50"
HOURS = "08:00-12:00,12:01-20:00"
BACKDROP = (1, 0, 6)

SET_MODE = re.compile(r"-> zwlr_output_power_v1@(\d+)\.set_mode\((\d+)\)")
GET_POWER = re.compile(r"-> zwlr_output_power_manager_v1@\d+\.get_output_power\(new id zwlr_output_power_v1@(\d+)")
POWER_EVENT = re.compile(r"\] zwlr_output_power_v1@(\d+)\.(mode\(\d+\)|failed\(\))")
START_NOTE = "lumivane: display power: Wayland output power (wlr)"
FAILED_NOTE = "lumivane: display power: the compositor cannot switch output"


def wire(program):
    """The program's output up to now: (requested modes in order as (object, mode), power
    objects asked for, the compositor's power events, the other lines)."""
    modes, objects, events, others = [], [], [], []
    for line in program.output_so_far().splitlines():
        if m := SET_MODE.search(line):
            modes.append((m.group(1), int(m.group(2))))
        elif m := GET_POWER.search(line):
            objects.append(m.group(1))
        elif m := POWER_EVENT.search(line):
            events.append(m.group(2))
        elif not line.startswith("["):
            others.append(line)
    return modes, objects, events, others


def sway_dpms(sway):
    return next(o for o in sway.outputs() if o["name"] == sway.output_name).get("dpms")


def main(executable):
    holder = os.environ.get("LUMIVANE_POWER_HOLDER")
    if not holder:
        fail("LUMIVANE_POWER_HOLDER names no power holder (run through ctest)")
    with SwaySession(1280, 720) as sway:
        run_program(sway, executable, run_show)
        held = sway.popen([holder], stdout=subprocess.PIPE, text=True)
        # Its mode events may come before its word that it holds the output.
        said = [held.stdout.readline() for _ in range(2)]
        check(any(line.startswith("holding 1") for line in said), f"another client holds the output's power control ({said})")
        run_program(sway, executable, run_refused_show)


def run_program(sway, executable, scenario):
    program = Program(executable, x11=False)
    program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "0", "picpath": program.pics})
    with open(f"{program.dir}/opt.ini", "ab") as f:
        f.write(f"[yingye]\r\nmeitian={HOURS}\r\n".encode())
    make_jpeg(f"{program.pics}/1.jpg", 800, 600, "red")
    for path in (program.dir, program.pics, f"{program.dir}/opt.ini", f"{program.dir}/lumivane",
                 f"{program.pics}/1.jpg"):
        sway.own(path)
    clock = faketime_env(START, ZONE)
    env = sway.command_env({"QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "client"})
    # The moved clock is preloaded once the command runs as the session's user: in
    # setpriv, still root, libfaketime would make its shared memory root's.
    prefix = [*sway.as_user(), "env", *(f"{k}={clock[k]}" for k in ("TZ", "LD_PRELOAD", "FAKETIME",
                                                                       "FAKETIME_DONT_FAKE_MONOTONIC"))]
    try:
        scenario(sway, program, env, prefix)
    finally:
        program.stop()


def run_show(sway, program, env, prefix):
    started = time.time()
    program.start(command_prefix=prefix, env=env, wait_for_window=False)
    pid = program.process.pid
    if not wait_for(lambda: sway.window_of(pid) is not None, 10):
        fail(f"the program shows no window on sway: {program.output_so_far()[-2000:]}")
    check(wait_for(lambda: any(line.startswith(START_NOTE) for line in wire(program)[3]), 5),
          f"the display power is told at start ({[l for l in wire(program)[3] if 'display power' in l]})")
    check(wire(program)[0] == [], "no power request before closing")
    check(sway_dpms(sway) is True, "the output is on before closing")

    # Noon: closed. The power control is asked for the output and set off.
    off = wait_for(lambda: wire(program)[0], 25)
    closed_at = time.time() - started
    check(off, "a power request at closing")
    check(closed_at > 8, f"not before noon ({closed_at:.1f} s)")
    modes, objects, _, _ = wire(program)
    check(len(objects) >= 1 and modes[0] == (objects[-1], 0),
          f"at closing: power off asked of the output's power control ({modes}, power objects {objects})")
    time.sleep(3)
    modes, _, events, others = wire(program)
    check([m for _, m in modes] == [0], f"at closing: one request, power off ({modes})")
    print(f"compositor's power events while closed: {events}; sway's dpms: {sway_dpms(sway)}")
    switched = sway_dpms(sway) is False
    check(program.process.poll() is None, "the program runs on, closed")

    # 12:01: open again.
    on = wait_for(lambda: [m for _, m in wire(program)[0]][1:], 75)
    opened_at = time.time() - started
    check(on, "a power request at opening")
    check(opened_at > 65, f"not before 12:01 ({opened_at:.1f} s)")
    # The check after the opening reads the compositor's answer; one retry if it says off.
    time.sleep(6)
    modes, objects, events, others = wire(program)
    asked = [m for _, m in modes]
    check(asked[0] == 0 and set(asked[1:]) == {1} and len(asked) <= 3,
          f"after opening: power on asked (at most once more) ({modes})")
    if switched:
        check(wait_for(lambda: sway_dpms(sway) is True, 5), "the compositor switched the output on again")
    failed = events.count("failed()")
    told = [line for line in others if line.startswith(FAILED_NOTE)]
    check(len(told) == (1 if failed else 0), f"a failed answer told once ({failed} failed events; told {told})")
    check(program.process.poll() is None, "the program runs on, open again")
    print(f"power requests {modes}, power objects {objects}, compositor's power events {events}")

    program.process.terminate()
    program.process.wait(10)
    notes, rest = screen_notes("\n".join(others))
    # The session's user has no sound server: the music's lines are not this test's.
    rest = [line for line in rest if line.strip() and not line.startswith(START_NOTE) and not line.startswith(FAILED_NOTE)
            and not line.startswith("lumivane: music ")]
    check(len(notes) == 1 and rest == [], f"nothing else on standard error ({notes + rest!r})")



def black(sway):
    return sway.screenshot().bounds_not(BACKDROP) is None


def run_refused_show(sway, program, env, prefix):
    started = time.time()
    program.start(command_prefix=prefix, env=env, wait_for_window=False)
    pid = program.process.pid
    if not wait_for(lambda: sway.window_of(pid) is not None, 10):
        fail(f"the program shows no window on sway: {program.output_so_far()[-2000:]}")
    check(wait_for(lambda: not black(sway), 8), "refused: the picture shows before closing")

    check(wait_for(lambda: wire(program)[0], 25), "refused: a power request at closing")
    check(wait_for(lambda: black(sway), 10), f"refused: the show closes all the same ({time.time() - started:.1f} s)")
    check(wait_for(lambda: "failed()" in wire(program)[2], 5),
          f"refused: the compositor answers failed ({wire(program)[2]})")
    told = lambda: [line for line in wire(program)[3] if line.startswith(FAILED_NOTE)]
    check(wait_for(lambda: told(), 5), f"refused: told on standard error ({told()})")
    check(told()[0] == f"{FAILED_NOTE} {sway.output_name} off (its power control failed)",
          f"refused: the line names the output and the request ({told()})")

    check(wait_for(lambda: not black(sway), 75), f"refused: the show opens all the same ({time.time() - started:.1f} s)")
    time.sleep(4)
    modes, objects, events, _ = wire(program)
    check([m for _, m in modes] == [0, 1] and len(objects) == 2,
          f"refused: power asked anew at opening, off then on ({modes}, power objects {objects})")
    check(events.count("failed()") == 2, f"refused: the compositor refused both ({events})")
    check(len(told()) == 1, f"refused: told once ({told()})")
    check(program.process.poll() is None, "refused: the program runs on")


main(sys.argv[1])
