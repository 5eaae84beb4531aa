#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumenbox needs.
# Idempotent: does nothing (and prints nothing) when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libsecret-1-dev libnotify-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool wmctrl imagemagick x11-utils
  dbus dbus-x11 gnome-keyring libsecret-tools minisign
  python3
  fonts-cantarell fonts-dejavu-core fonts-noto-color-emoji
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  openssl curl iproute2 util-linux libglib2.0-bin ca-certificates glib-networking procps
  gstreamer1.0-tools gstreamer1.0-plugins-ugly
  desktop-file-utils appstream lintian librsvg2-bin dpkg-dev file groff-base
  xfce4-panel dunst
  hunspell-en-us
  sway wtype grim libwayland-dev libwayland-bin wayland-protocols
  mutter
  dconf-gsettings-backend dconf-service gsettings-desktop-schemas
  xdg-desktop-portal xdg-desktop-portal-gtk fuse3 poppler-utils
  at-spi2-core libatspi2.0-dev gettext
)
# The start-up benchmark's comparison browser (and its certificate tool), only
# for `setup.sh --bench`: the tests do not need them.
if [ "${1:-}" = --bench ]; then
  packages+=(chromium libnss3-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: run as root (or install them with apt-get) and try again" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "setup: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
