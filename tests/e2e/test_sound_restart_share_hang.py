"""The real program's music on a share that stops answering (a FUSE folder mounted without
caching, as in test_music_share_hang.py), played from the copy the program keeps in memory,
while its real PulseAudio server is killed and started again (as in
test_sound_server_restart.py): the music is on the new server's sink within 10 s although
the share still hangs, and once the share answers it is still one stream playing."""

import os
import shutil
import sys
import tempfile
import time

from hanging_share import HangingShare, coloured_pictures, fuse_available
from lumivane_e2e import MUSIC, Program, SoundServer, check, fail, output_lines, playing_streams, wait_for

LOUD = 2000  # a sample above this is the music, not the silence of the null sink



def music_folder(folder):
    shutil.copy(MUSIC, os.path.join(folder, "music.mp3"))


if shutil.which("pulseaudio") is None:
    fail("needs pulseaudio (scripts/test installs it)")
if not fuse_available():
    fail("needs /dev/fuse and fuse3 (scripts/test installs it)")
base = tempfile.mkdtemp(prefix="lumivane-sound-")
server = SoundServer(base)
share = HangingShare(music_folder, uncached=True)
music = os.path.join(share.mount, "music.mp3")
program = Program(sys.argv[1])
coloured_pictures(program.pics)
program.write_ini({"biaozhi": "正序", "daojs": "2", "qiehuan": "1", "picpath": program.pics, "musicpath": music})
try:
    server.start()
    program.start(env=dict(os.environ, PULSE_SERVER=server.address))
    check(wait_for(lambda: server.sound() > LOUD, 10), "the music plays from the share")

    share.hang()
    # What the kernel keeps of the file's attributes has expired: a look at the file now
    # waits for the share.
    time.sleep(5.0)
    check(server.sound() > LOUD, "the music goes on while the share hangs")

    took = server.restart_under(program, LOUD)
    shown = "none" if took is None else f"{took:.1f}"
    check(took is not None and took <= 10,
          f"the music is on the new server's sink within 10 s while the share hangs ({shown} s)")
    check(playing_streams(program.process.pid, server.address) == 1, "one stream on the new server")
    check(os.path.exists(share.flag), "the share still hangs")
    check(output_lines(program, ": sound output back") == [f"lumivane: music {music}: sound output back"],
          "the program tells once that the output is back")

    share.answer()
    time.sleep(3.0)
    check(server.sound() > LOUD, "the music goes on once the share answers")
    check(playing_streams(program.process.pid, server.address) == 1, "still one stream")
    check(program.process.poll() is None, "the program runs")
    music_lines = output_lines(program, "lumivane: music ")
    check(len(music_lines) == 2, f"one line when lost, one when back, and no other about the music ({music_lines})")
finally:
    program.stop()
    server.kill()
    share.close()
    shutil.rmtree(base, ignore_errors=True)
