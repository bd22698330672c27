"""The remote control with a real Mosquitto on 127.0.0.1 (free ports, a password file, a
TLS listener on a CA and certificate made here) and the real program under Xvfb:

- the discovery configs are retained and carry the fields Home Assistant's MQTT
  integration asks of each platform, for one device with stable ids;
- next, previous, pause and display published by hand act on the screen within 1 s;
- goto/set with a picture's number shows the picture at that position within 1 s, a
  number the show has no picture for is one line (a function at the end);
- the image topic holds a JPEG of the picture on screen (its mean colour), and a dark
  one while the display is off, each within the 10 s the image waits at most;
- a retained display/set OFF and restart/set PRESS left at the broker: ignored at the start
  (the screen shows), one line each;
- the broker stopped and started again: "online" and the state retained again within 5 s,
  with the CA named and with the system's CAs (a CA folder named by SSL_CERT_DIR);
- two displays named in Chinese (橱窗, 前台) on one broker: two devices, both online, no
  connection taken over;
- kill -9 of the program: the broker publishes its "offline";
- a wrong password, and a CA that did not sign the broker's certificate: one line each,
  tries again with back-off, the show unaffected, the password never written;
- the machine's health: the sensors this machine offers, announced, the others not;
- a group's command (zu=) steps every display of the group and no other;
- a show whose GUI thread is stuck reads offline within 40 s while its connection holds,
  and online within 15 s once it runs again (a test hook: LUMIVANE_TEST_STALL_SECONDS=n
  makes SIGUSR2 put the GUI thread to sleep n seconds)."""

import glob
import json
import os
import shutil
import signal
import sys
import tempfile
import time

from hanging_share import HangingShare, coloured_pictures, fuse_available
from mqtt_broker import Broker, USER, PASSWORD, secret_file
from lumivane_e2e import Program, exit_from_menu, Screenshot, check, fail, follows, gbk_ini, make_jpeg, run, screen_size, wait_for

PICTURES = [("1.jpg", (220, 40, 30)), ("2.jpg", (30, 190, 60)), ("3.jpg", (40, 70, 210))]


def near(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def write_settings(program, section):
    with open(os.path.join(program.dir, "opt.ini"), "wb") as f:
        f.write(gbk_ini({"biaozhi": "正序", "daojs": "1000", "qiehuan": "1000", "picpath": program.pics,
                         "musicpath": ""}) + section.encode("gb18030"))


def small_show(executable):
    other = Program(executable)
    for picture, colour in PICTURES:
        make_jpeg(os.path.join(other.pics, picture), 64, 48, "#%02x%02x%02x" % colour)
    return other


def centre():
    sw, sh = screen_size()
    return Screenshot().pixel(sw // 2, sh // 2)


def showing(colour):
    return lambda: (near(centre(), colour), centre())


def jpeg_mean(data):
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(data)
        f.flush()
        out = run("convert", f.name, "-resize", "1x1!", "-depth", "8", "txt:-")
    values = out.split("(", 2)[-1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


REQUIRED = {"button": ["command_topic"], "switch": ["command_topic", "state_topic"], "number": ["command_topic"],
            "sensor": ["state_topic"], "binary_sensor": ["state_topic"], "image": ["image_topic", "content_type"]}


def offered_health():
    """The health sensors this machine offers, as the kernel's files show them: the
    program's memory, the picture folder's free space, the time it runs since and its
    version always; the CPU's temperature where a thermal zone reads (the one named
    cpu-thermal or x86_pkg_temp, else the first); the firmware's four flags on a
    Raspberry Pi."""
    offered = {"memory", "free_space", "uptime", "version"}
    zones = sorted(glob.glob("/sys/class/thermal/thermal_zone*"), key=lambda z: int(z.rsplit("zone", 1)[1]))
    if zones:
        chosen = zones[0]
        for zone in zones:
            try:
                if open(zone + "/type").read().strip() in ("cpu-thermal", "x86_pkg_temp"):
                    chosen = zone
                    break
            except OSError:
                pass
        try:
            int(open(chosen + "/temp").read().strip())
            offered.add("cpu_temperature")
        except (OSError, ValueError):
            pass
    if os.path.exists("/sys/devices/platform/soc/soc:firmware/get_throttled"):
        offered |= {"under_voltage", "under_voltage_since_boot", "throttled", "throttled_since_boot"}
    return offered


HEALTH = offered_health()
CONFIGS = 15 + len(HEALTH)  # one for each entity of the show, and each health sensor offered

if not fuse_available():
    fail("needs /dev/fuse and fuse3 (scripts/test installs it)")
folder = tempfile.mkdtemp(prefix="lumivane-broker-")
broker = Broker(folder)
programs = []
share = None
try:
    broker.start()
    sw, sh = screen_size()
    program = Program(sys.argv[1])
    programs.append(program)
    for name, colour in PICTURES:
        make_jpeg(os.path.join(program.pics, name), sw, sh, "#%02x%02x%02x" % colour)
    password_file = secret_file(folder, "mqtt.pw", PASSWORD)
    write_settings(program, f"[yuancheng]\r\nfuwuqi=mqtts://localhost:{broker.tls}\r\nmingcheng=e2e\r\n"
                            f"yonghu={USER}\r\nmimawenjian={password_file}\r\nzhengshu={broker.ca}\r\n")
    base = "lumivane/e2e/"
    # Commands left retained at the broker (as some dashboards send them): never acted on.
    broker.publish(base + "display/set", "OFF", retain=True)
    broker.publish(base + "restart/set", "PRESS", retain=True)
    program.start()

    # Discovery: retained, valid JSON, one device.
    configs = wait_for(lambda: (lambda c: c if len(c) == CONFIGS else None)(
        broker.retained("homeassistant/+/lumivane_e2e/+/config")), 10)
    check(configs and len(configs) == CONFIGS, f"{CONFIGS} discovery configs retained ({sorted(configs or {})})")
    ids = set()
    for topic, payload in configs.items():
        config = json.loads(payload)
        component = topic.split("/")[1]
        for field in REQUIRED[component]:
            if not isinstance(config.get(field), str):
                fail(f"{topic} lacks {field}: {config}")
        if config["device"]["identifiers"] != ["lumivane_e2e"] or config["availability_topic"] != base + "availability":
            fail(f"{topic}: not the display's device: {config}")
        ids.add(config["unique_id"])
    check(len(ids) == CONFIGS, "each entity its own unique id, of one device")
    announced = {topic.split("/")[3] for topic in configs if topic.split("/")[1] in ("sensor", "binary_sensor")}
    check(HEALTH <= announced and not ({"cpu_temperature", "under_voltage", "throttled"} - HEALTH) & announced,
          f"the health sensors this machine offers are announced ({sorted(HEALTH)}), no other")
    memory = broker.retained(base + "memory").get(base + "memory")
    check(memory and 10 <= int(memory) <= 2000, f"the program's memory in MiB ({memory})")
    check(broker.retained(base + "availability").get(base + "availability") == b"online", "availability online")

    # The first picture comes with the first tick (3 s); the steps act within 1 s.
    follows("the first picture", showing(PICTURES[0][1]), within=6)
    retained_lines = [line for line in program.output_so_far().splitlines() if "retained message" in line]
    check(len(retained_lines) == 2 and all("is ignored" in line for line in retained_lines),
          f"the retained commands are ignored, one line each ({retained_lines})")
    check(broker.retained(base + "state").get(base + "state") == b"showing", "and the show is showing")
    broker.publish(base + "next/set", "PRESS")
    follows("next from afar shows the second picture", showing(PICTURES[1][1]))
    broker.publish(base + "previous/set", "PRESS")
    follows("previous from afar shows the first picture", showing(PICTURES[0][1]))
    broker.publish(base + "pause/set", "ON")
    follows("pause from afar", lambda: (lambda s: (s == b"paused", s))(
        broker.retained(base + "state").get(base + "state")))
    broker.publish(base + "next/set", "PRESS")
    follows("next while paused still steps", showing(PICTURES[1][1]))

    # The image: a JPEG of the picture on screen, at most once every 10 s (tupian's
    # default), the latest when the wait ends.
    image = wait_for(lambda: (lambda d: d if d and near(jpeg_mean(d), PICTURES[1][1]) else None)(
        broker.retained(base + "image").get(base + "image")), 12)
    check(image and image[:2] == b"\xff\xd8", "the image topic holds a JPEG")
    check(image and near(jpeg_mean(image), PICTURES[1][1]), f"of the picture on screen ({jpeg_mean(image)})")

    broker.publish(base + "display/set", "OFF")
    follows("display off from afar darkens the screen", lambda: (sum(centre()) < 30, centre()))
    dark = wait_for(lambda: (lambda d: d if d and sum(jpeg_mean(d)) < 30 else None)(
        broker.retained(base + "image").get(base + "image")), 12)
    check(dark is not None, "the image turns dark")
    check(broker.retained(base + "state").get(base + "state") == b"dark from afar", "state: dark from afar")
    broker.publish(base + "display/set", "ON")
    follows("display on from afar shows the picture again", showing(PICTURES[1][1]))

    # A payload not understood: one line, nothing else.
    before = program.output_so_far()
    broker.publish(base + "next/set", "/bin/sh -c reboot")
    time.sleep(1)
    added = program.output_so_far()[len(before):].splitlines()
    check(len(added) == 1 and "not understood" in added[0], f"a payload not understood is one line ({added})")
    check(near(centre(), PICTURES[1][1]), "and the screen stays as it was")

    # The broker stopped and started again: online and the state retained again.
    broker.stop()
    time.sleep(2)
    check(near(centre(), PICTURES[1][1]), "the show goes on without the broker")
    broker.start()
    restarted = time.time()
    state = wait_for(lambda: (lambda s: s if s.get(base + "availability") == b"online" and base + "state" in s
                              and base + "image" in s and base + "screen" in s else None)(broker.retained(base + "+")), 8)
    check(state and time.time() - restarted <= 5 + 0.5,
          f"online and the state republished {time.time() - restarted:.1f} s after the broker's restart")

    # The state as the show has it now (paused since above), not one from before the stop.
    time.sleep(1)
    check(broker.retained(base + "state").get(base + "state") == b"paused",
          f"the state republished is the show's own ({broker.retained(base + 'state')})")

    # A broker that hangs (SIGSTOP) changes nothing on screen: a key still steps at once.
    broker.process.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.5)
        run("xdotool", "key", "Right")
        follows("a key steps with the broker stopped", showing(PICTURES[2][1]))
    finally:
        broker.process.send_signal(signal.SIGCONT)

    # A picture folder on a share that stops answering: the state turns "failing" (two
    # rescan ticks, 5 s apart, find the scan still in flight), and back once it answers.
    # It runs beside the wrong password and CA below, which wait anyway.
    share = HangingShare(coloured_pictures)
    on_share = Program(sys.argv[1])
    programs.append(on_share)
    with open(os.path.join(on_share.dir, "opt.ini"), "wb") as f:
        f.write(gbk_ini({"biaozhi": "正序", "daojs": "1000", "qiehuan": "1000", "picpath": share.mount,
                         "musicpath": ""})
                + f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng=share\r\n"
                  f"yonghu={USER}\r\nmimawenjian={password_file}\r\n".encode())
    on_share.start()
    share_state = lambda: broker.retained("lumivane/share/state").get("lumivane/share/state")
    check(wait_for(lambda: share_state() == b"showing", 10), f"the show on the share: showing ({share_state()})")
    share.hang()
    hung = time.time()

    # Two displays named in Chinese, beside the waits below: two devices, each online.
    chinese = []
    for name in ("橱窗", "前台"):
        other = small_show(sys.argv[1])
        programs.append(other)
        write_settings(other, f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng={name}\r\n"
                              f"yonghu={USER}\r\nmimawenjian={password_file}\r\n")
        other.start()
        chinese.append((name, other))

    # Wrong password and wrong CA: one line each, the show unaffected.
    wrong = []
    for name, pw, ca in (("wrongpw", "not-the-password", broker.ca), ("wrongca", PASSWORD, broker.other_ca)):
        other = Program(sys.argv[1])
        programs.append(other)
        for picture, colour in PICTURES:
            make_jpeg(os.path.join(other.pics, picture), 64, 48, "#%02x%02x%02x" % colour)
        write_settings(other, f"[yuancheng]\r\nfuwuqi=mqtts://localhost:{broker.tls}\r\nmingcheng={name}\r\n"
                              f"yonghu={USER}\r\nmimawenjian={secret_file(folder, name + '.pw', pw)}\r\nzhengshu={ca}\r\n")
        other.start()
        wrong.append((name, other, pw))
    time.sleep(10)  # tries at 0, 1, 3 and 7 s after the first
    for name, other, pw in wrong:
        lines = [line for line in other.output_so_far().splitlines() if "remote control" in line]
        check(len(lines) == 1, f"{name}: one line ({lines})")
        check(other.process.poll() is None, f"{name}: the program runs on")
        check(pw not in other.output_so_far(), f"{name}: the password is never written")
    check(not broker.retained("lumivane/wrongpw/+") and not broker.retained("lumivane/wrongca/+"),
          "neither reached the broker")
    log = open(os.path.join(folder, "mosquitto.log")).read()
    for refusal in ("not authorised", "unknown ca"):
        times = [int(line.split(":")[0]) for line in log.splitlines() if refusal in line]
        # Whole seconds in the log: a gap of 4 s reads 3..5, one of 1 s 0..2.
        check(4 <= len(times) <= 6 and times[3] - times[2] > times[1] - times[0],
              f"{refusal}: tried again, further and further apart (at {[t - times[0] for t in times]} s)")
    check(PASSWORD not in program.output_so_far(), "the password is never written")
    devices = {}
    for name, other in chinese:
        node = "lumivane_" + "".join("__" if b == ord("_") else f"_{b:02x}" for b in name.encode())
        configs = broker.retained(f"homeassistant/+/{node}/+/config")
        identifiers = {json.dumps(json.loads(c)["device"]["identifiers"]) for c in configs.values()}
        check(len(configs) == CONFIGS and identifiers == {json.dumps([node])},
              f"{name}: {CONFIGS} configs of device {node}")
        devices[name] = identifiers
        availability = broker.retained(f"lumivane/{name}/availability").get(f"lumivane/{name}/availability")
        check(availability == b"online", f"{name}: online at lumivane/{name}/availability ({availability})")
        connected = [line for line in other.output_so_far().splitlines() if "remote control" in line]
        check(connected == [f"lumivane: remote control: connected to mqtt://127.0.0.1:{broker.plain} as {node}"],
              f"{name}: connected once, nothing else said ({connected})")
    check(devices["橱窗"] != devices["前台"], "two devices")
    check("already connected" not in log, "no connection taken over")
    for name, other in chinese:
        other.stop()

    # Two ticks and the first one's wait: at most 10.25 s after the hang.
    check(wait_for(lambda: share_state() == b"failing", max(0.5, hung + 11 - time.time())),
          f"a share that stops answering: failing ({share_state()}; seen {time.time() - hung:.1f} s after it hung, after the checks above)")
    share.answer()
    answered = time.time()
    check(wait_for(lambda: share_state() == b"showing", 8),
          f"and showing again once it answers ({share_state()}, {time.time() - answered:.1f} s after)")
    on_share.stop()

    # mqtts:// with the system's CAs: back within 5 s of the broker's restart too.
    system_cas = small_show(sys.argv[1])
    programs.append(system_cas)
    write_settings(system_cas, f"[yuancheng]\r\nfuwuqi=mqtts://localhost:{broker.tls}\r\nmingcheng=systemcas\r\n"
                               f"yonghu={USER}\r\nmimawenjian={password_file}\r\n")
    system_cas.start(env=dict(os.environ, SSL_CERT_DIR=broker.ca_folder))
    system_online = lambda: broker.retained("lumivane/systemcas/availability").get("lumivane/systemcas/availability")
    check(wait_for(lambda: system_online() == b"online", 10), f"with the system's CAs: online ({system_online()})")
    time.sleep(1)
    broker.stop()
    broker.start()
    restarted = time.time()
    check(wait_for(lambda: system_online() == b"online", 5.5),
          f"and online {time.time() - restarted:.1f} s after the broker's restart ({system_online()})")
    system_cas.stop()

    # kill -9: the broker publishes the will.
    os.kill(program.process.pid, signal.SIGKILL)
    program.process.wait(5)
    follows("offline after kill -9", lambda: (lambda a: (a == b"offline", a))(
        broker.retained(base + "availability").get(base + "availability")), within=5)

    # A clean exit says "offline" itself.
    program.start()
    follows("online again", lambda: (lambda a: (a == b"online", a))(
        broker.retained(base + "availability").get(base + "availability")), within=10)
    took = exit_from_menu(program)
    check(took is not None, f"the program ends from the menu ({took} s)")
    check(broker.retained(base + "availability").get(base + "availability") == b"offline", "offline at a clean exit")
    check("Sanitizer" not in program.output(), "no sanitizer report at the end (a sanitized build)")
finally:
    for p in programs:
        p.stop()
    if share:
        share.close()
    broker.stop()
    shutil.rmtree(folder, ignore_errors=True)


def burst_of_steps_then_pause(executable):
    """300 next/set in a burst on one connection, then pause/set ON: the pause reads ON
    within a few seconds (the steps load only the picture they lead to, not one each), and
    the position is where the 300 steps lead."""
    import subprocess
    folder = tempfile.mkdtemp(prefix="lumivane-burst-")
    broker = Broker(folder)
    program = None
    try:
        broker.start()
        program = Program(executable)
        # Noise the size of a phone's photo: a picture that takes its time to decode.
        for i in range(7):
            run("convert", "-size", "4032x3024", "xc:gray", "-seed", str(i), "+noise", "Random", "-quality", "90",
                os.path.join(program.pics, f"{i}.jpg"))
        write_settings(program, f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng=burst\r\n"
                                f"yonghu={USER}\r\nmimawenjian={secret_file(folder, 'mqtt.pw', PASSWORD)}\r\n")
        program.start()
        base = "lumivane/burst/"
        retained = lambda entity: broker.retained(base + entity).get(base + entity)
        follows("the first picture", lambda: (lambda p: (p == b"1 of 7", p))(retained("position")), within=10)
        pub = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.plain), "-u", USER, "-P", PASSWORD]
        subprocess.run(pub + ["-t", base + "next/set", "-l"], input="PRESS\n" * 300, text=True, check=True)
        subprocess.run(pub + ["-t", base + "pause/set", "-m", "ON"], check=True)
        sent = time.time()
        paused = wait_for(lambda: retained("pause") == b"ON", 30, step=0.05)
        took = time.time() - sent
        print(f"pause after a burst of 300 steps: in force {took:.2f} s after it was sent")
        check(paused and took <= 3, f"the pause after a burst of 300 steps is in force within 3 s ({took:.2f} s)")
        # From the first picture, 300 steps over seven lead to the seventh.
        follows("the position is where the 300 steps lead",
                lambda: (lambda p: (p == b"7 of 7", p))(retained("position")), within=5)
        check("Sanitizer" not in program.output_so_far(), "no sanitizer report")
    finally:
        if program:
            program.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


burst_of_steps_then_pause(sys.argv[1])


def group_command(executable):
    """mosquitto_pub -t lumivane/zu/dian1/next/set -m PRESS steps every display of group
    dian1 (zu=dian1, and zu=dian2,dian1) and not the display of group dian2 alone."""
    folder = tempfile.mkdtemp(prefix="lumivane-group-")
    broker = Broker(folder)
    shows = {}
    try:
        broker.start()
        password_file = secret_file(folder, "mqtt.pw", PASSWORD)
        for name, groups in (("chuchuang", "dian1"), ("qiantai", "dian2, dian1"), ("houmen", "dian2")):
            show = small_show(executable)
            shows[name] = show
            write_settings(show, f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng={name}\r\n"
                                 f"yonghu={USER}\r\nmimawenjian={password_file}\r\nzu={groups}\r\n")
            show.start()
        position = lambda name: broker.retained(f"lumivane/{name}/position").get(f"lumivane/{name}/position")
        for name in shows:
            follows(f"{name}: the first picture", lambda: (lambda p: (p == b"1 of 3", p))(position(name)), within=10)
        # Paused (a group's command too): only a step moves them now.
        broker.publish("lumivane/zu/dian2/pause/set", "ON")
        broker.publish("lumivane/chuchuang/pause/set", "ON")
        for name in shows:
            follows(f"{name}: paused", lambda: (lambda p: (p == b"ON", p))(
                broker.retained(f"lumivane/{name}/pause").get(f"lumivane/{name}/pause")))
        before = {name: position(name) for name in shows}
        broker.publish("lumivane/zu/dian1/next/set", "PRESS")
        for name in ("chuchuang", "qiantai"):
            follows(f"{name} (group dian1) steps", lambda: (lambda p: (p == b"2 of 3" and before[name] == b"1 of 3", p))(
                position(name)))
        time.sleep(1)
        check(position("houmen") == before["houmen"], f"houmen (group dian2) does not ({position('houmen')})")
        for name, show in shows.items():
            check("not understood" not in show.output_so_far() and "Sanitizer" not in show.output_so_far(),
                  f"{name}: nothing else said")
    finally:
        for show in shows.values():
            show.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


group_command(sys.argv[1])


def stuck_show(executable):
    """The show alive, as the broker sees it: online while its GUI thread beats (past the
    30 s a stuck one is given); with the GUI thread asleep for 45 s in one event (SIGUSR2,
    LUMIVANE_TEST_STALL_SECONDS), offline within 40 s with its connection held (no new
    connection at the broker, none told); online again
    within 15 s after it runs again."""
    import subprocess
    folder = tempfile.mkdtemp(prefix="lumivane-stuck-")
    broker = Broker(folder)
    program = None
    watcher = None
    try:
        broker.start()
        program = small_show(executable)
        write_settings(program, f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng=stuck\r\n"
                                f"yonghu={USER}\r\nmimawenjian={secret_file(folder, 'mqtt.pw', PASSWORD)}\r\n")
        # Every message on the availability topic, with the time it came.
        watcher = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.plain), "-u", USER, "-P",
                                    PASSWORD, "-t", "lumivane/stuck/availability", "-F", "%U %p"],
                                   stdout=subprocess.PIPE, text=True)
        seen = []
        import threading
        threading.Thread(target=lambda: [seen.append((float(line.split()[0]), line.split()[1]))
                                         for line in watcher.stdout if len(line.split()) == 2], daemon=True).start()
        stall = 45
        program.start(env=dict(os.environ, LUMIVANE_TEST_STALL_SECONDS=str(stall)))
        check(wait_for(lambda: seen and seen[-1][1] == "online", 10), f"online ({seen})")
        time.sleep(36)
        check([p for _, p in seen] == ["online"], f"a show that runs stays online past 30 s ({seen})")

        program.process.send_signal(signal.SIGUSR2)
        stopped = time.time()
        offline = wait_for(lambda: seen[-1][1] == "offline", 42, step=0.2)
        took = seen[-1][0] - stopped
        print(f"stuck show: offline {took:.1f} s after its GUI thread stopped")
        check(offline and took <= 40, f"offline within 40 s of the GUI thread's stop ({took:.1f} s)")
        resumed = stopped + stall
        online = wait_for(lambda: seen[-1][1] == "online", max(1, resumed + 16 - time.time()), step=0.2)
        back = seen[-1][0] - resumed
        print(f"stuck show: online {back:.1f} s after its GUI thread ran again")
        check(online and back <= 15, f"online within 15 s after it runs again ({back:.1f} s; {seen})")
        log = open(os.path.join(folder, "mosquitto.log")).read()
        connections = [line for line in log.splitlines() if "New client connected" in line and "lumivane_stuck" in line]
        check(len(connections) == 1, f"one connection throughout ({connections})")
        told = [line for line in program.output_so_far().splitlines() if "remote control" in line]
        check(len(told) == 1 and "connected to" in told[0], f"nothing told but the connection ({told})")
        check("Sanitizer" not in program.output_so_far(), "no sanitizer report")
    finally:
        if watcher:
            watcher.terminate()
            watcher.wait(5)
        if program:
            program.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


stuck_show(sys.argv[1])


def go_to_a_picture(executable):
    """goto/set 2 shows the second picture of the order (position 2 of 3) within 1 s, on
    the screen, in the picture and position sensors and in the image; Home Assistant
    finds it as a number box from 1; a number the show has no picture for is one line
    and nothing else."""
    folder = tempfile.mkdtemp(prefix="lumivane-goto-")
    broker = Broker(folder)
    program = None
    try:
        broker.start()
        sw, sh = screen_size()
        program = Program(executable)
        for name, colour in PICTURES:
            make_jpeg(os.path.join(program.pics, name), sw, sh, "#%02x%02x%02x" % colour)
        # A minute between ticks: after the first (at 3 s) the show stays where it is put.
        with open(os.path.join(program.dir, "opt.ini"), "wb") as f:
            f.write(gbk_ini({"biaozhi": "正序", "daojs": "1000", "qiehuan": "60", "picpath": program.pics,
                             "musicpath": ""})
                    + f"[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:{broker.plain}\r\nmingcheng=goto\r\n"
                      f"yonghu={USER}\r\nmimawenjian={secret_file(folder, 'mqtt.pw', PASSWORD)}\r\n".encode())
        program.start()
        base = "lumivane/goto/"
        retained = lambda entity: broker.retained(base + entity).get(base + entity)

        config_topic = "homeassistant/number/lumivane_goto/goto/config"
        config = wait_for(lambda: broker.retained(config_topic).get(config_topic), 10)
        check(config is not None, f"a number entity's config is retained at {config_topic}")
        config = json.loads(config)
        check(config["command_topic"] == base + "goto/set" and config["min"] == 1 and config["step"] == 1
              and config["mode"] == "box" and config["max"] >= 1000 and config["unique_id"] == "lumivane_goto_goto",
              f"a box for whole numbers from 1, sent to goto/set ({config})")

        follows("the first picture", lambda: (lambda p: (p == b"1 of 3", p))(retained("position")), within=10)
        follows("on screen", showing(PICTURES[0][1]))
        broker.publish(base + "goto/set", "2")
        follows("goto 2 shows the second picture", showing(PICTURES[1][1]))
        check(retained("position") == b"2 of 3", f"position 2 of 3 ({retained('position')})")
        check(retained("picture") == b"2.jpg", f"the picture 2.jpg ({retained('picture')})")
        image = wait_for(lambda: (lambda d: d if d and near(jpeg_mean(d), PICTURES[1][1]) else None)(retained("image")), 12)
        check(image is not None, "and the image shows it (within the 10 s it waits at most)")
        broker.publish(base + "goto/set", " 3 ")
        follows("goto 3 shows the third", showing(PICTURES[2][1]))

        before = program.output_so_far()
        broker.publish(base + "goto/set", "4")
        time.sleep(1)
        added = program.output_so_far()[len(before):].splitlines()
        check(len(added) == 1 and "go to picture 4: no such picture (the show has 3)" in added[0],
              f"a picture the show has not: one line ({added})")
        check(near(centre(), PICTURES[2][1]) and retained("position") == b"3 of 3", "and the show stays where it was")
        check("Sanitizer" not in program.output_so_far(), "no sanitizer report")
    finally:
        if program:
            program.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


go_to_a_picture(sys.argv[1])
