"""The real program loops music files of several lengths without a gap of its own: each
file holds a tone and then a known stretch of silence; a PulseAudio null sink of the
test's own plays the music, and its monitor is recorded. At least three whole passes are
heard for each length, and the silence between two passes is at most 50 ms longer than
the silence the file itself holds (at its end and, from the encoder, at its beginning),
as GStreamer decodes it."""

import os
import shutil
import sys
import tempfile

from lumivane_e2e import (SOUND_LOUD, SOUND_WINDOW_MS, Program, SoundServer, check, fail, record_sound, run, runs_of_sound,
                          sound_and_silence_ms, wait_for)

EXTRA_MS = 50  # the most silence a pass may add to the file's own

# (file length, of which silence at its end), ms
LENGTHS = [(500, 150), (1000, 300), (2000, 500), (5000, 1000)]

if shutil.which("pulseaudio") is None:
    fail("needs pulseaudio (scripts/test installs it)")
base = tempfile.mkdtemp(prefix="lumivane-loop-")
server = SoundServer(base)
try:
    server.start()
    for length_ms, silence_ms in LENGTHS:
        tone_ms = length_ms - silence_ms
        music = os.path.join(base, f"loop {length_ms} ms.mp3")
        run("sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", music,
            "synth", str(tone_ms / 1000), "sine", "440", "vol", "0.5", "pad", "0", str(silence_ms / 1000))
        sound, own = sound_and_silence_ms(music)
        program = Program(sys.argv[1])
        program.write_ini({"biaozhi": "正序", "daojs": "5", "qiehuan": "3", "picpath": program.pics,
                           "musicpath": music})
        try:
            program.start(env=dict(os.environ, PULSE_SERVER=server.address))
            check(wait_for(lambda: server.sound() > SOUND_LOUD, 15, step=0), f"{length_ms} ms: the music starts")
            samples = record_sound(1 + 5 * (sound + own) / 1000, server=server.address,
                                   monitor="lumivane_null.monitor")
            check(program.process.poll() is None, f"{length_ms} ms: the program runs")
        finally:
            program.stop()
        runs = runs_of_sound(samples)
        if len(runs) < 5:
            print(f"recorded {len(samples) / 44100:.2f} s")
            print(program.output_so_far()[-3000:])
        # The first and the last run may be cut by the recording: the ones between are whole.
        whole = runs[1:-1]
        print(f"{length_ms} ms file ({sound} ms sound and {own} ms silence as decoded): passes at "
              + ", ".join(f"{a}-{b}" for a, b in runs))
        check(len(whole) >= 3, f"{length_ms} ms: at least 3 whole passes heard ({len(whole)})")
        for a, b in whole:
            check(abs((b - a) - sound) <= 2 * SOUND_WINDOW_MS, f"{length_ms} ms: a pass sounds {b - a} ms, as the file's {sound} ms")
        gaps = [runs[i + 1][0] - runs[i][1] for i in range(len(runs) - 1)]
        print(f"{length_ms} ms: silences between passes {gaps} ms, the file's own {own} ms")
        check(max(gaps) <= own + EXTRA_MS,
              f"{length_ms} ms: no silence between passes over {own} + {EXTRA_MS} ms (longest {max(gaps)} ms)")
finally:
    server.kill()
    shutil.rmtree(base, ignore_errors=True)
