# Shared by scripts/demo and scripts/test: installing what the project needs, building,
# and starting the desktop services the program and its tests run against.
# shellcheck shell=bash

LUMIVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

LUMIVANE_PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-private-dev libjpeg62-turbo-dev liblcms2-dev libx11-dev libxss-dev libxext-dev
  libxcb-randr0-dev libwayland-dev libwayland-bin wayland-protocols libsystemd-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # the picture formats beside JPEG (PNG, WebP; HEIC, HEIF and AVIF through libheif)
  libpng-dev libwebp-dev libheif-dev
  # the crossfade between pictures: Qt's OpenGL module, and Mesa's software OpenGL for the
  # tests and benchmarks under Xvfb and sway
  libqt6opengl6-dev libgl1-mesa-dri libegl-mesa0
  # run: mp3 playback through PulseAudio, Chinese text, Qt's Wayland platform
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio gstreamer1.0-tools
  fonts-noto-cjk qt6-wayland
  # tests: X server, window manager, input, screenshots, sound server
  libgtest-dev xvfb xauth openbox xdotool x11-utils x11-apps imagemagick
  # local time in a zone with daylight-saving changes, a wall clock moved for one program
  tzdata faketime
  pulseaudio pulseaudio-utils sox libsox-fmt-mp3 python3 util-linux
  # an m4a for the music's tests: AAC encoded and decoded by GStreamer's libav plug-ins
  gstreamer1.0-libav
  # video clips: H.264 (x264enc) and HEVC (x265enc) test and benchmark clips, and X's own
  # video sinks for the bare playbin the clip benchmark runs beside the program
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-x
  dbus dbus-daemon python3-dbusmock
  # a picture folder that stops answering, for the hang tests
  fuse3 python3-fusepy
  # colour profiles of real use and lcms2's own converter, for the colour tests
  icc-profiles-free liblcms2-utils
  # screens that change: a nested X server to resize; a headless Wayland compositor with
  # its idle daemon, screenshots and output control, run as an unprivileged user
  xserver-xephyr sway swayidle grim wtype
  # the remote control: the MQTT client library, and a real broker, its clients and
  # openssl for the certificates the tests make
  libmosquitto-dev mosquitto mosquitto-clients openssl
  # benchmarks and fuzzing; an MQTT client library for the fleet benchmark's counting client
  libbenchmark-dev libjpeg-turbo-progs time clang-14 libclang-rt-14-dev python3-paho-mqtt
  # the other formats' own decoders and encoders, beside the program's in the benchmarks
  # and the end-to-end tests
  libheif-examples webp libavif-bin
  # packages: CPack's DEB generator (dpkg-shlibdeps, file), Debian's checkers, the
  # package's run-time Depends, X access for the unprivileged user the package test runs as
  dpkg-dev file lintian appstream desktop-file-utils qt6-translations-l10n x11-xserver-utils
  # the arm64 packages: Debian's cross compiler (the arm64 libraries come from a sysroot of
  # unpacked arm64 packages, scripts/lib/arm64.sh), and qemu-user to run the program
  crossbuild-essential-arm64 qemu-user-static
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

lumivane_install_deps() {
  local missing=()
  local p
  for p in "${LUMIVANE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    log "All Debian packages are installed"
    return 0
  fi
  log "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

lumivane_build() {
  local preset=${1:-default}
  log "Building ($preset)"
  cd "$LUMIVANE_ROOT"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# Prints one line on the tests that the last ctest run in build folder $1 failed, grouped
# by what failed them: "leak" (a LeakSanitizer report), "sanitizer error" (an
# AddressSanitizer report or an UndefinedBehaviorSanitizer runtime error), "timeout",
# "failure" (a failed check, or an exit without a report), "not run"; a test with more
# than one gets them joined by "+". $2 is a copy of that run's console output: only it
# says which tests timed out; their output is read from Testing/Temporary/LastTest.log.
lumivane_ctest_failures() {
  awk '
    FNR == NR {
      if ($0 ~ /^The following tests FAILED:/) listing = 1
      else if (listing && match($0, /^[ \t]+[0-9]+ - .* \([^()]+\)$/)) {
        name = $0; sub(/^[ \t]+[0-9]+ - /, "", name)
        reason = name; sub(/^.* \(/, "", reason); sub(/\)$/, "", reason)
        sub(/ \([^()]+\)$/, "", name)
        failed[++count] = name; ctest_reason[name] = reason
      }
      if ($0 ~ / tests failed out of [0-9]+$/) total = $NF
      next
    }
    /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && /ERROR: AddressSanitizer|runtime error:/ { sanitizer_error[test] = 1 }
    inside && /ERROR: LeakSanitizer/ { leak[test] = 1 }
    inside && /^\[  FAILED  \] / { check_failed[test] = 1 }
    END {
      for (i = 1; i <= count; ++i) {
        t = failed[i]
        kind = ""
        if (ctest_reason[t] == "Timeout") kind = "timeout"
        if (ctest_reason[t] == "Not Run") kind = "not run"
        if (sanitizer_error[t]) kind = kind (kind ? "+" : "") "sanitizer error"
        if (check_failed[t]) kind = kind (kind ? "+" : "") "failure"
        if (leak[t]) kind = kind (kind ? "+" : "") "leak"
        if (kind == "") kind = "failure"
        if (!(kind in tests)) kinds[++kind_count] = kind
        tests[kind] = tests[kind] (tests[kind] ? ", " : "") t
        kind_tests[kind]++
      }
      line = count " of " total " tests failed:"
      for (k = 1; k <= kind_count; ++k)
        line = line " " kinds[k] " (" kind_tests[kinds[k]] "): " tests[kinds[k]] (k < kind_count ? ";" : "")
      print line
    }
  ' "$2" "$1/Testing/Temporary/LastTest.log"
}

# Starts Xvfb with openbox on a free display and a PulseAudio server with a null sink,
# exports DISPLAY and PULSE_SERVER, and stops them all when the calling script exits.
LUMIVANE_SESSION_PIDS=()
lumivane_stop_session() {
  local pid
  for pid in "${LUMIVANE_SESSION_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${LUMIVANE_SESSION_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  LUMIVANE_SESSION_PIDS=()
  [ -n "${LUMIVANE_SESSION_DIR:-}" ] && rm -rf "$LUMIVANE_SESSION_DIR"
}

lumivane_start_session() {
  local width=${1:-1920} height=${2:-1080}
  LUMIVANE_SESSION_DIR=$(mktemp -d /tmp/lumivane-session.XXXXXX)
  trap lumivane_stop_session EXIT

  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "${width}x${height}x24" -nolisten tcp -noreset >"$LUMIVANE_SESSION_DIR/xvfb.log" 2>&1 &
  LUMIVANE_SESSION_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || { cat "$LUMIVANE_SESSION_DIR/xvfb.log" >&2; log "Xvfb did not start"; return 1; }

  openbox --sm-disable >"$LUMIVANE_SESSION_DIR/openbox.log" 2>&1 &
  LUMIVANE_SESSION_PIDS+=($!)
  for i in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done

  export XDG_RUNTIME_DIR="$LUMIVANE_SESSION_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  HOME="$LUMIVANE_SESSION_DIR" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --disable-shm=true \
    -L "module-null-sink sink_name=lumivane_null rate=44100 channels=2" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
    -L "module-always-sink" \
    >"$LUMIVANE_SESSION_DIR/pulse.log" 2>&1 &
  LUMIVANE_SESSION_PIDS+=($!)
  for i in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink lumivane_null >/dev/null 2>&1 || true
  else
    log "PulseAudio did not start; sound tests will fail"
    cat "$LUMIVANE_SESSION_DIR/pulse.log" >&2
  fi
  log "Session: DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER"
}
