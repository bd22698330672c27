"""The real program's music through a real PulseAudio server that is killed while the
music loops and started again on the same socket with the same null sink, as an update
or a crash of the sound server does: the music is on the new server's sink within 10 s,
and the program tells once that the sound output was lost and once that it is back.

The server is the test's own, started as scripts/lib/common.sh starts the session's, so
that killing it disturbs no other test."""

import os
import shutil
import sys
import tempfile
import time

from lumivane_e2e import MUSIC, Program, SoundServer, check, fail, output_lines, wait_for

LOUD = 2000  # a sample above this is the music, not the silence of the null sink



if shutil.which("pulseaudio") is None:
    fail("needs pulseaudio (scripts/test installs it)")
base = tempfile.mkdtemp(prefix="lumivane-sound-")
server = SoundServer(base)
program = Program(sys.argv[1])
program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": program.pics, "musicpath": MUSIC})
try:
    server.start()
    program.start(env=dict(os.environ, PULSE_SERVER=server.address))
    check(wait_for(lambda: server.sound() > LOUD, 10), "the music loops on the sound server")

    took = server.restart_under(program, LOUD)
    shown = "none" if took is None else f"{took:.1f}"
    check(took is not None and took <= 10, f"the music is on the new server's sink within 10 s ({shown} s)")
    check(program.process.poll() is None, "the program runs")
    lost_lines = output_lines(program, ": sound output lost: ")
    back_lines = output_lines(program, ": sound output back")
    check(len(lost_lines) == 1 and lost_lines[0].startswith(f"lumivane: music {MUSIC}: sound output lost: "),
          f"one line when lost ({lost_lines})")
    check(back_lines == [f"lumivane: music {MUSIC}: sound output back"], f"one line when back ({back_lines})")
    music_lines = output_lines(program, "lumivane: music ")
    check(len(music_lines) == 2, f"and no other line about the music ({music_lines})")
finally:
    program.stop()
    server.kill()
    shutil.rmtree(base, ignore_errors=True)
