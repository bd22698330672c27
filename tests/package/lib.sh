# Shared by the package checks (run, run-arm64): the X and sound session, a work folder,
# and the unprivileged user nobody that runs the program, with X access, a sound server
# socket and a home of its own.
# shellcheck shell=bash

nobody=65534

fail() { log "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

# Starts an X and sound session unless the caller runs in one (scripts/test), and makes
# the work folder $work.
package_session_start() {
  own_session=0
  if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
    lumivane_start_session 1920 1080
    own_session=1
  fi
  work=$(mktemp -d /tmp/lumivane-package.XXXXXX)
  chmod 755 "$work"
  pulse_module=
  granted_x=0
}

# Undoes package_session_start and package_user_setup; for the caller's EXIT trap.
package_session_stop() {
  [ -n "$pulse_module" ] && pactl unload-module "$pulse_module"
  [ "$granted_x" -eq 1 ] && xhost -si:localuser:nobody >/dev/null
  rm -rf "$work"
  [ "$own_session" -eq 1 ] && lumivane_stop_session
}

nobody_reaches_x() {
  setpriv --reuid=$nobody --regid=$nobody --clear-groups env -i DISPLAY="$DISPLAY" xdpyinfo >/dev/null 2>&1
}

package_user_setup() {
  if nobody_reaches_x; then
    ok "the X server lets the local user nobody in as it is ($(xhost 2>&1 | head -n 1))"
  else
    xhost +si:localuser:nobody >/dev/null
    granted_x=1
    nobody_reaches_x || fail "nobody cannot reach the X server even after xhost +si:localuser:nobody"
    ok "X access granted to the local user nobody (xhost +si:localuser:nobody)"
  fi
  # nobody cannot enter the session's runtime folder: the same sound server also listens on
  # a socket nobody can reach, and nobody gets a runtime folder of its own.
  mkdir -p "$work/pulse"
  pulse_module=$(pactl load-module module-native-protocol-unix auth-anonymous=1 socket="$work/pulse/native")
  nobody_runtime=$work/runtime-nobody
  mkdir -m 700 "$nobody_runtime" && chown $nobody:$nobody "$nobody_runtime"
}

# Sets nobody_cmd to a command line that runs the rest of the arguments as nobody with the
# given HOME and nothing of root's environment but the display and the locale. No session
# bus listens at the address given, which keeps D-Bus from starting one of its own for the
# display (dbus-launch --autolaunch) that would outlive the program.
as_nobody() {
  local home=$1
  shift
  nobody_cmd=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups
    env -i HOME="$home" PATH=/usr/bin:/bin LANG="${LANG:-C.UTF-8}" DISPLAY="$DISPLAY"
    XDG_RUNTIME_DIR="$nobody_runtime" PULSE_SERVER="unix:$work/pulse/native"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$nobody_runtime/bus" "$@")
}
new_home() {
  mkdir -m 700 "$work/$1" && chown $nobody:$nobody "$work/$1"
  echo "$work/$1"
}

# Checks a .deb and its .tar.gz: Depends and Recommends, the files each holds, the example
# opt.ini files' bytes, desktop-file-validate, appstreamcli and lintian. Unpacks them into
# the folders named last (for the checks that follow).
package_check_artefacts() {
  local deb=$1 tgz=$2 archive_name=$3 unpacked_deb=$4 unpacked_tgz=$5 dep f app_id forward
  echo "--- Depends: $(dpkg-deb -f "$deb" Depends)"
  for dep in libqt6gui6 libjpeg62-turbo libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 gstreamer1.0-plugins-base \
      gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio fonts-noto-cjk qt6-translations-l10n qt6-base-abi \
      libwayland-client0 libmosquitto1 libpng16-16 libwebp7 libwebpdemux2 libheif1; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep"
  done
  ok "Depends holds the shared libraries and what is loaded at run time"
  echo "--- Recommends: $(dpkg-deb -f "$deb" Recommends)"
  dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -q "^ *qt6-wayland\b" || fail "Recommends lacks qt6-wayland"
  ok "Recommends holds Qt's Wayland platform plug-in"
  echo "--- dpkg -c"
  dpkg -c "$deb"
  echo "--- tar -tzf"
  tar -tzf "$tgz"

  dpkg-deb -x "$deb" "$unpacked_deb"
  mkdir "$unpacked_tgz" && tar -xzf "$tgz" -C "$unpacked_tgz"
  app_id=io.github.lumivane.Lumivane
  for f in usr/bin/lumivane usr/lib/lumivane/lumivane usr/lib/lumivane/opt.ini usr/share/lumivane/music.mp3 \
      usr/share/lumivane/pictures/01-sunrise.jpg usr/share/applications/$app_id.desktop \
      usr/share/icons/hicolor/scalable/apps/$app_id.svg usr/share/metainfo/$app_id.metainfo.xml \
      usr/lib/systemd/user/lumivane.service usr/share/doc/lumivane/copyright usr/share/doc/lumivane/changelog.gz \
      usr/share/man/man1/lumivane.1.gz; do
    [ -e "$unpacked_deb/$f" ] || fail "the package lacks /$f"
  done
  ok "the package holds the program, launcher, data, desktop entry, icon, metainfo, user unit and docs"
  for f in lumivane start.sh opt.ini music.mp3 README.md pictures/01-sunrise.jpg; do
    [ -e "$unpacked_tgz/$archive_name/$f" ] || fail "the archive lacks $archive_name/$f"
  done
  ok "the archive holds one folder with the program, start.sh, opt.ini, the pictures, the music and the README"

  # The example settings: GBK with CR LF; the package's names its data by absolute paths.
  forward=$'\xd5\xfd\xd0\xf2'  # 正序 in GBK
  printf '[canshu]\r\nbiaozhi=%s\r\ndaojs=5\r\nmusicpath=%s\r\nqiehuan=5\r\npicpath=%s\r\n' \
    "$forward" music.mp3 pictures >"$work/expected-portable.ini"
  printf '[canshu]\r\nbiaozhi=%s\r\ndaojs=5\r\nmusicpath=%s\r\nqiehuan=5\r\npicpath=%s\r\n' \
    "$forward" /usr/share/lumivane/music.mp3 /usr/share/lumivane/pictures >"$work/expected-deb.ini"
  cmp "$work/expected-portable.ini" "$unpacked_tgz/$archive_name/opt.ini" || fail "the archive's opt.ini"
  cmp "$work/expected-deb.ini" "$unpacked_deb/usr/lib/lumivane/opt.ini" || fail "the package's opt.ini"
  ok "the example opt.ini files are GBK with CR LF, forward order, 5 s a slide"

  desktop-file-validate "$unpacked_deb/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
  ok "desktop-file-validate: no complaint"
  appstreamcli validate --no-net "$unpacked_deb/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
  echo "--- lintian"
  lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"
  ok "lintian: no errors"
}

# Builds the .deb and .tar.gz for this machine's architecture in the folder given: one
# Release build with Debian's hardening flags, no -Werror.
package_build_native() {
  local build_dir=$1 started cppflags
  log "Building the packages in $build_dir"
  started=$(date +%s)
  # Debian's build flags with all hardening (full RELRO among them); CPPFLAGS go with the
  # compiler flags, as CMake has no place of its own for them.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(cd "$LUMIVANE_ROOT" && dpkg-buildflags --get CPPFLAGS)
  cmake -S "$LUMIVANE_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(cd "$LUMIVANE_ROOT" && dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(cd "$LUMIVANE_ROOT" && dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(cd "$LUMIVANE_ROOT" && dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  rm -f "$build_dir"/lumivane_*.deb "$build_dir"/lumivane-*.tar.gz
  (cd "$build_dir" && cpack) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
  log "Package build: $(( $(date +%s) - started )) s"
}
