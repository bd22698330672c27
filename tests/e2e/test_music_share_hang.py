"""The real program with its music file on a share that stops answering (a FUSE folder
whose every operation waits while a flag is set, mounted without caching so that the
player's reads reach it) and its pictures on a local disk. While the share hangs, the
music goes on, the first Escape, which opens the music again, frames the window within a
second, the show keeps stepping, and Exit from the menu ends the program within two
seconds. Once the share answers again, the music plays."""

import os
import shutil
import sys
import time

from hanging_share import HangingShare, coloured_pictures, fuse_available, pictures_seen
from lumivane_e2e import (MUSIC, Program, check, exit_from_menu, fail, framed, playing_streams, run, sound_peak,
                          wait_for)

LOUD = 2000  # a sample above this is the music, not the silence of the null sink


def music_folder(folder):
    shutil.copy(MUSIC, os.path.join(folder, "music.mp3"))


def start_with_music_on(share, executable):
    program = Program(executable)
    coloured_pictures(program.pics)
    program.write_ini({"biaozhi": "正序", "daojs": "2", "qiehuan": "1", "picpath": program.pics,
                       "musicpath": os.path.join(share.mount, "music.mp3")})
    window = program.start()
    check(wait_for(lambda: sound_peak(1.0) > LOUD, 10), "the music plays from the share")
    return program, window


def escape_while_the_share_hangs(program, window, share, what):
    share.hang()
    # What the kernel keeps of the file's attributes has expired, and music read from the
    # share would have stopped: the sound output and the decoder buffer less than this.
    time.sleep(5.0)
    check(sound_peak(1.5) > LOUD, f"{what}: the music goes on")
    run("xdotool", "windowactivate", "--sync", window, check_rc=False)
    t0 = time.time()
    run("xdotool", "key", "Escape")  # the show starts again, and with it the music
    # framed() waits for the window to be visible again: the time is taken afterwards.
    done = wait_for(lambda: framed(program), 1.0, step=0.05)
    took = time.time() - t0
    check(done and took <= 1.0, f"{what}: Escape frames the window within 1 s ({took:.2f} s)")
    seen = pictures_seen(4)
    check(len(seen) >= 2, f"{what}: the show keeps stepping ({sorted(seen)})")
    check(program.process.poll() is None, f"{what}: the program runs")


def exit_while_the_share_hangs(executable):
    share = HangingShare(music_folder, uncached=True)
    program = None
    try:
        program, window = start_with_music_on(share, executable)
        escape_while_the_share_hangs(program, window, share, "share hung")
        took = exit_from_menu(program)
        check(took is not None and took < 2.0, f"Exit ends the program while the music's open is stuck ({took} s)")
        check(program.process.returncode == 0, f"with status 0 ({program.process.returncode})")
    finally:
        if program:
            program.stop()
        share.close()


def music_back_once_the_share_answers(executable):
    share = HangingShare(music_folder, uncached=True)
    program = None
    try:
        program, window = start_with_music_on(share, executable)
        escape_while_the_share_hangs(program, window, share, "share hung again")
        check(playing_streams(program.process.pid) == 0, "the music is off while its file cannot be opened")
        share.answer()
        check(wait_for(lambda: sound_peak(1.0) > LOUD, 10), "the music plays once the share answers")
        check(playing_streams(program.process.pid) == 1, "one stream")
    finally:
        if program:
            program.stop()
        share.close()


if not fuse_available():
    fail("needs /dev/fuse and fuse3 (scripts/test installs it)")
exit_while_the_share_hangs(sys.argv[1])
music_back_once_the_share_answers(sys.argv[1])
