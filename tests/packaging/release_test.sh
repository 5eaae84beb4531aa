#!/usr/bin/env bash
# scripts/release.sh end to end with a throwaway minisign key: both packages,
# the feed, signatures that the real minisign accepts, a Debian package
# lintian finds no error in and that installs and removes cleanly, and a
# tarball whose installer works in a throwaway home and moves `current` to
# the next version.
#   release_test.sh SOURCE_DIR RELEASE_BUILD_DIR [ARTIFACTS_DIR]
# The releases are built to find their updates on the test release host,
# signed with a throwaway key. With ARTIFACTS_DIR they are kept there for the
# update tests: ARTIFACTS_DIR/<version>/ holds each release's files,
# ARTIFACTS_DIR/release.pub their key (release.key its secret half, for tests
# that sign a broken build) and other.key one they do not trust.
set -uo pipefail
source_dir=$1
export LUMENBOX_RELEASE_BUILD_DIR=$2
artifacts=${3:-}
. "$(dirname "$0")/check_tree.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
release=$source_dir/scripts/release.sh
arch=$(uname -m)
deb_arch=$(dpkg --print-architecture)
base=https://releases.lumenbox.test

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null ||
  { echo "FAIL: minisign could not make a key" >&2; exit 1; }
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
# The feed on the test release host, and the throwaway key, compiled in.
release_cmake_args="-DLUMENBOX_UPDATE_ENDPOINT=$base/latest.json?current_version={{current_version}}&bundle_type={{bundle_type}}"
release_cmake_args+=" -DLUMENBOX_UPDATE_PUBKEY=$(base64 -w0 "$work/release.pub")"
out1=$work/out1
out2=$work/out2
if [ -n "$artifacts" ]; then
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  cp "$work/release.pub" "$work/release.key" "$work/other.key" "$artifacts/"
  out1=$artifacts/2.0.8
  out2=$artifacts/2.0.9
fi

# Refused before anything is built: not a semantic version, or no key.
for bad in "2.0" "v2.0.8" "2.0.08" "2.0.8-" "2.0.8+" "2.0.8-beta..1" "latest" ""; do
  if "$release" "$bad" "$work/release.key" "$work/refused" 2>"$work/refused.err"; then
    fail "release.sh accepted the version \"$bad\""
  elif ! grep -q "is not a semantic version" "$work/refused.err"; then
    fail "release.sh refused \"$bad\" without saying why: $(cat "$work/refused.err")"
  fi
done
"$release" 2.0.8 "$work/missing.key" "$work/refused" 2>"$work/refused.err" &&
  fail "release.sh went ahead without a key file"
LUMENBOX_RELEASE_BASE_URL=http://example.test "$release" 2.0.8 "$work/release.key" "$work/refused" 2>/dev/null &&
  fail "release.sh accepted an http base address"
[ ! -e "$work/refused" ] || fail "a refused release wrote $work/refused"

# Makes release VERSION into OUT with the test key.
make_release() {
  local version=$1 out=$2
  echo "== release.sh $version"
  LUMENBOX_RELEASE_BASE_URL=$base/$version LUMENBOX_RELEASE_NOTES="Test release $version" \
    LUMENBOX_RELEASE_CMAKE_ARGS=$release_cmake_args \
    "$release" "$version" "$work/release.key" "$out" >"$work/release-$version.log" 2>&1 ||
    { tail -n 40 "$work/release-$version.log" >&2; echo "FAIL: release.sh $version failed" >&2; exit 1; }
}

# The feed: key order, the platform entries, urls, and signatures that are
# the base64 of the .minisig files beside the artifacts.
check_feed() {
  local version=$1 out=$2 deb=$3 tarball=$4
  python3 - "$out" "$version" "$arch" "$base/$version" "$deb" "$tarball" <<'PY' || fail "latest.json of $version is not as it should be"
import base64, datetime, json, os, sys
out, version, arch, base, deb, tarball = sys.argv[1:]
with open(os.path.join(out, "latest.json")) as f:
    feed = json.load(f)
problems = []
def need(condition, what):
    if not condition: problems.append(what)
need(list(feed) == ["version", "notes", "pub_date", "platforms"], "top-level keys in order, got %s" % list(feed))
need(feed.get("version") == version, "version " + version)
need(feed.get("notes") == "Test release " + version, "the notes given")
try:
    stamp = datetime.datetime.fromisoformat(feed["pub_date"].replace("Z", "+00:00"))
    need(stamp.tzinfo is not None and feed["pub_date"].endswith("Z"), "pub_date in UTC with its offset")
except (KeyError, ValueError) as e:
    problems.append("an RFC 3339 pub_date (%s)" % e)
platforms = feed.get("platforms", {})
keys = ["linux-%s-deb" % arch, "linux-%s-tar" % arch, "linux-%s" % arch]
need(list(platforms) == keys, "platform keys %s, got %s" % (keys, list(platforms)))
for key, name in zip(keys, [deb, tarball, tarball]):
    entry = platforms.get(key, {})
    need(list(entry) == ["url", "signature"], key + ": url then signature")
    need(entry.get("url") == base + "/" + name, key + ": url " + base + "/" + name)
    with open(os.path.join(out, name + ".minisig"), "rb") as f:
        need(base64.b64decode(entry.get("signature", ""), validate=True) == f.read(),
             key + ": signature is the base64 of " + name + ".minisig")
for p in problems: print("latest.json: expected", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

# Each artifact verifies with the real minisign against the release key, its
# trusted comment names the file and the version, and it fails against another
# key and after a changed byte.
check_signatures() {
  local version=$1 file name verified
  shift
  for file in "$@"; do
    name=$(basename "$file")
    if verified=$(minisign -V -p "$work/release.pub" -m "$file" 2>&1); then
      grep -qx "Trusted comment: file:$name version:$version" <<<"$verified" ||
        fail "$name: trusted comment is not \"file:$name version:$version\": $verified"
    else
      fail "$name: minisign -V rejects the signature: $verified"
    fi
    minisign -V -q -p "$work/other.pub" -m "$file" -x "$file.minisig" >/dev/null 2>&1 &&
      fail "$name: verifies against a key that did not sign it"
    cp "$file" "$work/tampered"
    printf 'x' | dd of="$work/tampered" bs=1 seek=100 conv=notrunc status=none
    minisign -V -q -p "$work/release.pub" -m "$work/tampered" -x "$file.minisig" >/dev/null 2>&1 &&
      fail "$name: a changed copy still verifies"
  done
}

# --- the first release ---
make_release 2.0.8 "$out1"
deb1=lumenbox_2.0.8_$deb_arch.deb
tar1=lumenbox-2.0.8-linux-$arch.tar.gz
for file in "$deb1" "$deb1.minisig" "$tar1" "$tar1.minisig" latest.json; do
  [ -f "$out1/$file" ] || fail "release 2.0.8 made no $file (made: $(ls "$out1"))"
done
[ "$failures" -eq 0 ] || finish
check_feed 2.0.8 "$out1" "$deb1" "$tar1"
check_signatures 2.0.8 "$out1/$deb1" "$out1/$tar1"

# --- the Debian package ---
host_status=$(dpkg-query -W -f='${Status}' lumenbox 2>&1)
deb=$out1/$deb1
# Its temporary files (MLDBM caches) would stay behind in the shared /tmp.
mkdir -p "$work/lintian-tmp"
TMPDIR="$work/lintian-tmp" lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian finds errors: $(cat "$work/lintian.log")"
echo "lintian says:"; sed 's/^/  /' "$work/lintian.log"
dpkg-deb -f "$deb" >"$work/control"
control() { sed -n "s/^$1: //p" "$work/control"; }
[ "$(control Package)" = lumenbox ] || fail "package name is $(control Package)"
[ "$(control Version)" = 2.0.8 ] || fail "package version is $(control Version)"
# What it recommends is what the program uses beside itself (its keyring,
# fonts, video plugins, pkexec, a dictionary), each a package the archive
# has: a misspelt name would go unnoticed until a user missed it.
recommends=$(control Recommends | sed 's/([^)]*)//g')
[ -n "$recommends" ] || fail "no Recommends"
for need in gnome-keyring pkexec fonts-cantarell gstreamer1.0-libav; do
  grep -q "\b$need\b" <<<"$recommends" || fail "Recommends lacks $need: $recommends"
done
IFS=',' read -ra recommended <<<"$recommends"
for alternatives in "${recommended[@]}"; do
  known=""
  for package in ${alternatives//|/ }; do
    if apt-cache show "$package" >/dev/null 2>&1; then known=$package; break; fi
  done
  [ -n "$known" ] || fail "Recommends names no package the archive has: $alternatives"
done
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libsodium23 libsecret-1-0 libcurl4; do
  grep -q "\b$library\b" <<<"$(control Depends)" || fail "Depends lacks $library: $(control Depends)"
done
grep -q "^Lumenbox contributors <.*@.*>$" <<<"$(control Maintainer)" || fail "Maintainer: $(control Maintainer)"
[ -n "$(control Section)" ] || fail "no Section"
dpkg-deb -x "$deb" "$work/deb-tree"
check_tree "$work/deb-tree/usr" 2.0.8
[ -x "$work/deb-tree/usr/libexec/lumenbox/install-update" ] ||
  fail "the package has no root helper for updates at /usr/libexec/lumenbox/install-update"

# Installed and removed for real, in a private mount namespace over an overlay
# of the root, so the machine itself stays as it was.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$work/overlay/layer" "$work/overlay/root"
  cp "$deb" "$work/overlay/"
  unshare -m --propagation private bash -euo pipefail -c '
    o=$1 deb=$2
    mount -t tmpfs tmpfs "$o/layer"
    mkdir "$o/layer/upper" "$o/layer/work"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$o/layer/upper,workdir=$o/layer/work" "$o/root" || exit 32
    for d in proc sys dev; do mount --rbind "/$d" "$o/root/$d"; done
    mount -t tmpfs tmpfs "$o/root/tmp"
    cp "$o/$deb" "$o/root/tmp/"
    chroot "$o/root" dpkg -i "/tmp/$deb" >"$o/install.log" 2>&1 || { cat "$o/install.log" >&2; exit 10; }
    chroot "$o/root" dpkg -s lumenbox | grep -q "^Status: install ok installed" || exit 11
    [ -x "$o/root/usr/bin/lumenbox" ] && [ -f "$o/root/usr/share/applications/com.lumenbox.desktop.photos.companion.desktop" ] || exit 12
    chroot "$o/root" dpkg --purge lumenbox >"$o/remove.log" 2>&1 || { cat "$o/remove.log" >&2; exit 13; }
    left=$(cd "$o/root" && ls -d usr/bin/lumenbox usr/share/applications/com.lumenbox.desktop.photos.companion.desktop usr/share/doc/lumenbox 2>/dev/null || true)
    [ -z "$left" ] || { echo "left after removal: $left" >&2; exit 14; }
  ' overlay "$work/overlay" "$deb1"
  status=$?
  case $status in
    0) echo "the package installs and removes cleanly" ;;
    32) echo "note: no overlay mount here; the package was checked with dpkg-deb only" ;;
    *) fail "installing and removing the package in a private namespace: status $status" ;;
  esac
else
  echo "note: not root; the package was checked with dpkg-deb only"
fi
[ "$(dpkg-query -W -f='${Status}' lumenbox 2>&1)" = "$host_status" ] || fail "the host's package database changed"

# --- the tarball, installed into a throwaway home ---
home="$work/a home"   # a space in the path: the entry's Exec must quote it
data=$work/xdg-data
mkdir -p "$home"
tar -C "$work" -xzf "$out1/$tar1"
top=$work/lumenbox-2.0.8
check_tree "$top" 2.0.8
[ -x "$top/install.sh" ] || fail "the tarball has no install.sh on top"
# --version only prints the version: no display, no session bus, nothing else started.
said=$(env -i "$top/bin/lumenbox" --version 2>&1) || fail "lumenbox --version failed: $said"
[ "$said" = 2.0.8 ] || fail "lumenbox --version says \"$said\", not 2.0.8"
HOME=$home XDG_DATA_HOME=$data PATH=/usr/bin:/bin "$top/install.sh" >"$work/install.log" 2>&1 ||
  fail "install.sh failed: $(cat "$work/install.log")"
lib=$home/.local/lib/lumenbox
[ -x "$lib/2.0.8/bin/lumenbox" ] || fail "the program is not in $lib/2.0.8"
[ "$(readlink "$lib/current")" = 2.0.8 ] || fail "current points to $(readlink "$lib/current")"
[ "$(readlink -f "$home/.local/bin/lumenbox")" = "$(readlink -f "$lib/2.0.8/bin/lumenbox")" ] ||
  fail "\$HOME/.local/bin/lumenbox leads to $(readlink -f "$home/.local/bin/lumenbox")"
entry=$data/applications/$id.desktop
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the installed entry"
  [ "$(entry_value "$entry" Exec)" = "\"$lib/current/bin/lumenbox\"" ] ||
    fail "the entry's Exec is $(entry_value "$entry" Exec)"
else
  fail "no desktop entry in XDG_DATA_HOME ($data)"
fi
for icon in 32x32/apps/$id.png 128x128/apps/$id.png 256x256/apps/$id.png scalable/apps/$id.svg; do
  [ -f "$data/icons/hicolor/$icon" ] || fail "icon $icon is not under $data"
done
[ ! -e "$home/.local/share/applications" ] || fail "the entry went to ~/.local/share despite XDG_DATA_HOME"
grep -q "Add $home/.local/bin to your PATH" "$work/install.log" || fail "install.sh did not mention PATH"

# --- the next version moves `current`; the first stays ---
make_release 2.0.9 "$out2"
tar2=lumenbox-2.0.9-linux-$arch.tar.gz
check_feed 2.0.9 "$out2" "lumenbox_2.0.9_$deb_arch.deb" "$tar2"
check_signatures 2.0.9 "$out2/$tar2"
tar -C "$work" -xzf "$out2/$tar2"
check_tree "$work/lumenbox-2.0.9" 2.0.9
HOME=$home XDG_DATA_HOME=$data "$work/lumenbox-2.0.9/install.sh" >"$work/install2.log" 2>&1 ||
  fail "install.sh of 2.0.9 failed: $(cat "$work/install2.log")"
[ "$(readlink "$lib/current")" = 2.0.9 ] || fail "current points to $(readlink "$lib/current") after 2.0.9"
[ -x "$lib/2.0.8/bin/lumenbox" ] || fail "2.0.8 is gone after installing 2.0.9"
cmp -s "$home/.local/bin/lumenbox" "$work/lumenbox-2.0.9/bin/lumenbox" ||
  fail "\$HOME/.local/bin/lumenbox is not the 2.0.9 program"
cmp -s "$lib/2.0.8/bin/lumenbox" "$work/lumenbox-2.0.8/bin/lumenbox" || fail "2.0.8 changed when 2.0.9 came"
[ -z "$(find "$lib" "$home/.local/bin" "$data" -maxdepth 1 -name '.*.*' 2>/dev/null)" ] ||
  fail "temporary files left: $(find "$lib" "$home/.local/bin" "$data" -maxdepth 1 -name '.*.*')"

# --- and goes away again ---
HOME=$home XDG_DATA_HOME=$data "$lib/current/install.sh" --uninstall >"$work/uninstall.log" 2>&1 ||
  fail "install.sh --uninstall failed: $(cat "$work/uninstall.log")"
for gone in "$lib" "$home/.local/bin/lumenbox" "$entry" "$data/icons/hicolor/256x256/apps/$id.png"; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone is still there after --uninstall"
done
finish
