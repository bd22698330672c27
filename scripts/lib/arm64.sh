# The arm64 (aarch64) build on an amd64 Debian 12 machine: folders of Debian 12's own arm64
# packages, fetched with apt from the archive this machine uses and unpacked, never
# installed. Sourced after common.sh by scripts/package-arm64 and tests/package/run-arm64.
# shellcheck shell=bash

LUMIVANE_ARM64_BUILD=${LUMIVANE_ARM64_BUILD:-$LUMIVANE_ROOT/build-arm64}
# apt's lists and the downloaded .debs, kept between builds and clones; a new machine
# fills it anew.
LUMIVANE_ARM64_CACHE=${LUMIVANE_ARM64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumivane/arm64}

# What the program is built against: the -dev packages of the build, as on amd64
# (LUMIVANE_PACKAGES), plus the C and C++ libraries the cross compiler links with.
LUMIVANE_ARM64_BUILD_PACKAGES=(
  libc6-dev libstdc++-12-dev
  qt6-base-dev qt6-base-private-dev libjpeg62-turbo-dev liblcms2-dev libx11-dev libxss-dev libxext-dev
  libxcb-randr0-dev libwayland-dev wayland-protocols libsystemd-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libmosquitto-dev
  libpng-dev libwebp-dev libheif-dev libqt6opengl6-dev
)

# apt with a configuration of its own: arm64 as the only architecture, the Debian
# archive entries of this machine's own sources, its own lists and state (an empty
# dpkg status, so that every dependency is fetched) and its own download folder. The
# machine's apt.conf.d (proxies and the like) and keyrings still apply; its dpkg
# database is never touched.
lumivane_arm64_apt() {
  local c=$LUMIVANE_ARM64_CACHE
  apt-get -q -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
    -o Dir::Etc::SourceList="$c/apt/sources.list" -o Dir::Etc::SourceParts="$c/apt/sources.list.d" \
    -o Dir::Etc::Preferences="$c/apt/preferences" -o Dir::Etc::PreferencesParts="$c/apt/preferences.d" \
    -o Dir::State="$c/apt/state" -o Dir::State::status="$c/apt/status" \
    -o Dir::Cache="$c/apt/cache" -o Dir::Cache::archives="$c/debs" \
    -o Debug::NoLocking=true -o APT::Sandbox::User=root "$@"
}

# Writes the private apt configuration and reads the arm64 package lists: at most once
# a day (or when the machine's sources change), or now with the argument --now.
lumivane_arm64_apt_update() {
  local c=$LUMIVANE_ARM64_CACHE
  mkdir -p "$c/apt/sources.list.d" "$c/apt/preferences.d" "$c/apt/state/lists/partial" \
    "$c/apt/cache/archives/partial" "$c/debs/partial"
  : >"$c/apt/status.new" && mv "$c/apt/status.new" "$c/apt/status"
  # The same archive as this machine's own packages: the entries of its sources whose
  # release says Origin Debian, for arm64.
  local sources
  sources=$(apt-get indextargets 'Origin: Debian' 'Identifier: Packages' \
              --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' | sort -u |
            sed 's|^|deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] |')
  if [ -z "$sources" ]; then
    log "This machine's apt sources name no Debian archive (apt-get indextargets 'Origin: Debian'): run apt-get update"
    return 1
  fi
  local fresh=0
  if [ "$sources" = "$(cat "$c/apt/sources.list" 2>/dev/null)" ] &&
     [ -n "$(find "$c/apt/state/lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null)" ]; then
    fresh=1
  fi
  if [ "$fresh" -eq 1 ] && [ -z "${1:-}" ]; then
    return 0
  fi
  printf '%s\n' "$sources" >"$c/apt/sources.list"
  log "Reading the arm64 package lists of: $(printf '%s\n' "$sources" | awk '{print $4, $5}' | paste -sd ',' | sed 's/,/, /g')"
  lumivane_arm64_apt update >"$c/apt/update.log" 2>&1 || { cat "$c/apt/update.log" >&2; log "apt-get update for arm64 failed"; return 1; }
  if grep -q '^\(W\|E\):' "$c/apt/update.log"; then
    cat "$c/apt/update.log" >&2
    log "apt-get update for arm64 did not read every list"
    return 1
  fi
}

# Fetches the named packages (or a .deb file's dependencies, for ./file.deb) with every
# package they depend on, and prints the paths of their .debs, one a line. Packages
# already in the cache are not fetched again.
lumivane_arm64_fetch() {
  local c=$LUMIVANE_ARM64_CACHE
  lumivane_arm64_apt_update || return 1
  local log_file=$c/apt/fetch.log
  # -s (simulate) names the packages and versions; --download-only then fetches them.
  if ! lumivane_arm64_apt install -s -y --no-install-recommends "$@" >"$log_file" 2>&1; then
    cat "$log_file" >&2
    log "apt cannot resolve the arm64 packages: $*"
    return 1
  fi
  if ! lumivane_arm64_apt install -y --download-only --no-install-recommends "$@" >"$log_file.download" 2>&1; then
    # Lists up to a day old may name a version the archive has since replaced.
    log "apt-get --download-only for arm64 failed; reading the package lists again"
    lumivane_arm64_apt_update --now || return 1
    if ! lumivane_arm64_apt install -s -y --no-install-recommends "$@" >"$log_file" 2>&1 ||
       ! lumivane_arm64_apt install -y --download-only --no-install-recommends "$@" >"$log_file.download" 2>&1; then
      cat "$log_file" "$log_file.download" >&2
      log "apt-get --download-only for arm64 failed"
      return 1
    fi
  fi
  grep -o 'Fetched .*' "$log_file.download" >&2 || true
  # "Inst NAME (VERSION ARCHIVES [ARCH])" (then " []" for some): the .deb is NAME_VERSION_ARCH.deb, the epoch's
  # colon written %3a.
  local name version arch deb missing=0 count=0
  while read -r name version arch; do
    deb=$c/debs/${name}_${version//:/%3a}_${arch}.deb
    if [ -f "$deb" ]; then
      echo "$deb"
    else
      log "apt fetched no $deb"
      missing=1
    fi
    count=$((count + 1))
  done < <(grep -v ' local-deb \[' "$log_file" | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*/\1 \2 \3/p')
  # The .deb files given are not fetched.
  local named
  named=$(grep '^Inst ' "$log_file" | grep -vc ' local-deb \[') || true
  if [ "$count" -ne "$named" ]; then
    log "apt named $named packages, $count of them read (see $log_file)"
    return 1
  fi
  return $missing
}

# Unpacks the given .debs into ROOT with dpkg-deb -x (the folder is made anew when the set
# of .debs differs from the one it holds), and turns absolute symbolic links into ones
# inside ROOT. With --dpkg-database it also writes a dpkg database under
# ROOT/var/lib/dpkg for dpkg-shlibdeps alone: the packages' control fields, their symbols
# and shlibs files, and lists of their files named by their paths in ROOT as this machine
# sees them, so that dpkg-query --search finds which package holds a library there.
lumivane_arm64_unpack() {
  local database=0
  [ "$1" = --dpkg-database ] && { database=1; shift; }
  local root=$1
  shift
  local stamp
  stamp=$( (echo "root $root database $database"; printf '%s\n' "$@" | xargs -n1 basename | sort) | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$root/.lumivane-unpacked" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  log "Unpacking $# arm64 packages into $root"
  rm -rf "$root"
  mkdir -p "$root"
  local deb
  for deb in "$@"; do
    dpkg-deb -x "$deb" "$root" || return 1
  done
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$root$target" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)

  if [ "$database" -eq 1 ]; then
    local admin=$root/var/lib/dpkg info name control
    mkdir -p "$admin/info" "$admin/updates"
    : >"$admin/status"
    # Format 1: the files of Multi-Arch: same packages are named PACKAGE:ARCH.*
    echo 1 >"$admin/info/format"
    info=$(mktemp -d)
    for deb in "$@"; do
      control=$(dpkg-deb -f "$deb")
      name=$(dpkg-deb -f "$deb" Package)
      if [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ]; then
        name=$name:$(dpkg-deb -f "$deb" Architecture)
      fi
      printf '%s\n' "$control" | sed '1a Status: install ok installed' >>"$admin/status"
      echo >>"$admin/status"
      dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d' |
        sed "s|^|$root|" >"$admin/info/$name.list"
      rm -rf "${info:?}"/*
      dpkg-deb -e "$deb" "$info"
      local f
      for f in symbols shlibs; do
        [ -f "$info/$f" ] && cp "$info/$f" "$admin/info/$name.$f"
      done
    done
    rm -rf "$info"
  fi
  echo "$stamp" >"$root/.lumivane-unpacked"
}
