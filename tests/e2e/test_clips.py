"""The real program with [neirong] leixing=jpg,mp4 on a folder of a red picture, a 3 s green
clip made here with GStreamer, and a blue picture, two seconds a picture: the screen's
centre, sampled a few hundred times a second, shows red, then the clip's green for the
clip's whole length, then blue at its end, with nothing else (no backdrop, no black)
between. Right during the clip shows blue at once, not at the clip's end. Then with
[neirong] shengyin=1, a music file and a clip with a quieter tone of its own: on the null
sink the music is heard, then the clip's tone for the clip's length, then the music again."""

import os
import sys
import time

from lumivane_e2e import Program, Screenshot, SoundServer, check, fit, make_jpeg, record_sound, run, screen_size, wait_for
from x11probe import Display

CLIP_SECONDS = 3
# What the test's null sink holds back of a stream that starts (it is configured for 2 s).
OUTPUT_LATENCY_S = 2.5
RED, GREEN, BLUE = (220, 30, 30), (0, 255, 0), (30, 30, 220)


def near(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def colour_name(pixel):
    for name, colour in (("red", RED), ("green", GREEN), ("blue", BLUE)):
        if near(pixel, colour):
            return name
    return f"other {pixel}"


def make_clip(path, seconds, argb, tone=None):
    """A 480x360 H.264 clip in MP4 in one colour; with tone (frequency, volume) an AAC
    tone beside it."""
    video = ["videotestsrc", f"num-buffers={30 * seconds}", "pattern=solid-color", f"foreground-color={argb}", "!",
             "video/x-raw,width=480,height=360,framerate=30/1", "!", "x264enc", "speed-preset=ultrafast", "!",
             "h264parse", "!", "mp4mux", "name=mux", "!", "filesink", f"location={path}"]
    audio = []
    if tone:
        frequency, volume = tone
        audio = ["audiotestsrc", f"num-buffers={int(seconds * 44100 / 1024)}", "samplesperbuffer=1024",
                 f"freq={frequency}", f"volume={volume}", "!", "audio/x-raw,rate=44100,channels=2", "!",
                 "audioconvert", "!", "avenc_aac", "!", "mux."]
    run("gst-launch-1.0", "-q", *video, *audio)
    check(os.path.getsize(path) > 1000, f"the clip {path} was made")


def write_ini(program, extra_content=""):
    program.write_ini({"biaozhi": "正序", "daojs": "600", "qiehuan": "2", "picpath": program.pics,
                       **({"musicpath": program.music} if getattr(program, "music", None) else {})})
    with open(os.path.join(program.dir, "opt.ini"), "ab") as f:
        f.write(f"[neirong]\r\nleixing=jpg,mp4\r\n{extra_content}".encode())


def sample_centre(display, x, y, seconds, until=None):
    """(time, colour name) of the centre pixel for seconds, or until until(name) is true."""
    samples = []
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        name = colour_name(display.pixel(x, y))
        samples.append((time.monotonic(), name))
        if until and until(name):
            break
    return samples


def runs(samples):
    """The samples as runs of one colour: [name, first time, last time]."""
    out = []
    for t, name in samples:
        if out and out[-1][0] == name:
            out[-1][2] = t
        else:
            out.append([name, t, t])
    return out


def pictures_and_clip(executable):
    program = Program(executable)
    try:
        make_jpeg(f"{program.pics}/1-red.jpg", 800, 600, "rgb({},{},{})".format(*RED))
        make_clip(f"{program.pics}/2-green.mp4", CLIP_SECONDS, "0xff00ff00")
        make_jpeg(f"{program.pics}/3-blue.jpg", 600, 800, "rgb({},{},{})".format(*BLUE))
        write_ini(program)
        program.start(env=dict(os.environ, LUMIVANE_CLIP_STATS="1"))
        sw, sh = screen_size()
        display = Display()
        cx, cy = sw // 2, sh // 2

        # The first tick shows red; from there on every sample is red, green or blue.
        check(wait_for(lambda: colour_name(display.pixel(cx, cy)) == "red", 15, step=0.01), "red comes first")
        samples = sample_centre(display, cx, cy, 2 + CLIP_SECONDS + 3, until=lambda n: n == "blue")
        seen = runs(samples)
        print("runs:", [(n, round(b - a, 3)) for n, a, b in seen], f"in {len(samples)} samples")
        names = [n for n, _, _ in seen]
        check(names == ["red", "green", "blue"], f"red, the clip's green, then blue with nothing between: {names}")
        green_s = seen[1][2] - seen[1][1]
        check(CLIP_SECONDS - 0.4 <= green_s <= CLIP_SECONDS + 0.6,
              f"the clip plays whole, once: green for {green_s:.2f} s of a {CLIP_SECONDS} s clip")
        check(len(samples) / (samples[-1][0] - samples[0][0]) > 100, "the screen was sampled often enough")

        # Next round: red at the next tick (2 s), the clip after it; Right during the clip.
        check(wait_for(lambda: colour_name(display.pixel(cx, cy)) == "red", 6, step=0.01), "red again")
        check(wait_for(lambda: colour_name(display.pixel(cx, cy)) == "green", 4, step=0.005), "the clip again")
        time.sleep(0.5)
        shot = Screenshot()
        left, top, width, height = fit(sw, sh, 480, 360)
        inside = shot.pixel(left + 3, top + height // 2), shot.pixel(left + width - 4, top + height // 2)
        check(all(near(p, GREEN) for p in inside), f"the clip fills its fitted bounds {left, top, width, height}: {inside}")
        outside = shot.pixel(left - 3, sh // 2), shot.pixel(left + width + 2, sh // 2)
        check(all(p == (1, 0, 6) for p in outside), f"the backdrop beside the clip: {outside}")
        pressed = time.monotonic()
        run("xdotool", "key", "--window", program.window, "Right")
        after = sample_centre(display, cx, cy, 3, until=lambda n: n == "blue")
        names = [n for n, _, _ in runs(after)] if after else []
        took = after[-1][0] - pressed
        print(f"Right during the clip: {names}, blue after {took * 1000:.0f} ms")
        check(names and names[-1] == "blue" and set(names) <= {"green", "blue"},
              f"Right during the clip shows blue, with nothing between: {names}")
        # Before the clip would have ended by itself (it had more than 2 s to go).
        check(took < 1.5, f"blue comes at the key, not at the clip's end ({took:.2f} s)")
        check(program.process.poll() is None, "the program runs")
    finally:
        program.stop()
    out = program.output_so_far()
    print(out[-2000:])
    told = [line for line in out.splitlines() if line.startswith("lumivane: picture ") and "2-green.mp4" in line]
    check(not told, f"the clip was not told as failing: {told}")


def clip_sound(executable):
    base = Program(executable)
    server = SoundServer(base.dir)
    program = base
    try:
        server.start()
        program.music = os.path.join(program.dir, "music.mp3")
        run("sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", program.music, "synth", "600", "sine", "440",
            "vol", "0.5")
        make_jpeg(f"{program.pics}/1-red.jpg", 800, 600, "rgb({},{},{})".format(*RED))
        make_clip(f"{program.pics}/2-green.mp4", CLIP_SECONDS, "0xff00ff00", tone=(880, 0.08))
        write_ini(program, "shengyin=1\r\n")
        program.start(env=dict(os.environ, PULSE_SERVER=server.address))
        check(wait_for(lambda: server.sound() > 8000, 15, step=0), "the music plays")
        display = Display()
        sw, sh = screen_size()
        cx, cy = sw // 2, sh // 2
        # Recorded from a red picture through the clip to the red picture after it.
        check(wait_for(lambda: colour_name(display.pixel(cx, cy)) == "red", 15, step=0.01), "red comes first")
        samples = record_sound(2 + CLIP_SECONDS + 2 + OUTPUT_LATENCY_S, server=server.address,
                               monitor="lumivane_null.monitor")
        window = 441  # 10 ms
        levels = []
        for w in range(len(samples) // window):
            chunk = samples[w * window:(w + 1) * window]
            peak = max(max(chunk), -min(chunk))
            levels.append("music" if peak > 8000 else "clip" if peak > 800 else "silence")
        spans = []
        for i, level in enumerate(levels):
            if spans and spans[-1][0] == level:
                spans[-1][2] = i
            else:
                spans.append([level, i, i])
        # Brief changes at the seams (a window holding both) are not spans of their own.
        spans = [s for s in spans if s[2] - s[1] >= 5]
        print("sound:", [(s[0], (s[2] - s[1] + 1) * 10) for s in spans])
        kinds = [s[0] for s in spans]
        # The null sink's latency (it is configured for 2 s) holds the clip's sound back,
        # and its picture with it: the clip starts on it in silence.
        merged = [k for i, k in enumerate(kinds) if (i == 0 or kinds[i - 1] != k)]
        heard = [k for k in merged if k != "silence"]
        check(heard[:3] == ["music", "clip", "music"],
              f"the music, then the clip's own sound, then the music again: {merged}")
        silent_ms = sum((s[2] - s[1] + 1) * 10 for s in spans if s[0] == "silence")
        check(silent_ms <= OUTPUT_LATENCY_S * 1000, f"no more silence than the output's latency: {silent_ms} ms")
        clip_ms = max((s[2] - s[1] + 1) * 10 for s in spans if s[0] == "clip")
        check(CLIP_SECONDS * 1000 - 600 <= clip_ms <= CLIP_SECONDS * 1000 + 600,
              f"the clip's sound for its length, the music paused meanwhile: {clip_ms} ms")
        check(program.process.poll() is None, "the program runs")
    finally:
        program.stop()
        server.kill()


pictures_and_clip(sys.argv[1])
clip_sound(sys.argv[1])
print("ok")
