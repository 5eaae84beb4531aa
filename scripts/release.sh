#!/usr/bin/env bash
# Makes a release: the Debian package and the per-user tarball, a minisign
# signature of each, and the release feed latest.json that names them.
#
#   scripts/release.sh VERSION SECRET_KEY_FILE [OUT_DIR]
#
# VERSION          a semantic version (2.0.8, 2.1.0-beta.1); compiled into the program.
# SECRET_KEY_FILE  the minisign secret key, kept outside the repository. A key
#                  made with `minisign -G -W` has no password. For a key with a
#                  password minisign asks for it once per signed file (twice):
#                  on the terminal, or else one line each from standard input.
# OUT_DIR          where the artifacts, their .minisig files and latest.json go
#                  (default: dist/).
#
# Environment:
# LUMENBOX_RELEASE_BASE_URL    the https address the artifacts will be served
#                              from; the feed names <it>/<file name>
#                              (default: https://releases.lumenbox.app/VERSION)
# LUMENBOX_RELEASE_NOTES       the feed's "notes" (default: "Lumenbox VERSION")
# LUMENBOX_RELEASE_CMAKE_ARGS  further -D values for both builds, split at
#                              spaces (the feed endpoint and key of a test release)
# LUMENBOX_RELEASE_BUILD_DIR   the build folder, kept between runs so the next
#                              release builds only what changed (default: build-release/)
#
# The program is built once per package kind, since the kind is compiled in
# (it tells the updater how to install the next release).
set -euo pipefail

usage() {
  echo "usage: scripts/release.sh VERSION SECRET_KEY_FILE [OUT_DIR]" >&2
  exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
version=$1
key=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${3:-$repo/dist}

# The pattern semver.org gives, in POSIX extended form.
number='(0|[1-9][0-9]*)'
ident='(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)'
semver="^$number\\.$number\\.$number(-$ident(\\.$ident)*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?\$"
if ! [[ $version =~ $semver ]]; then
  echo "release: \"$version\" is not a semantic version (MAJOR.MINOR.PATCH, such as 2.0.8 or 2.1.0-beta.1)" >&2
  exit 2
fi
if [ ! -r "$key" ]; then
  echo "release: cannot read the secret key file \"$key\"" >&2
  exit 2
fi
base_url=${LUMENBOX_RELEASE_BASE_URL:-https://releases.lumenbox.app/$version}
base_url=${base_url%/}
if [[ $base_url != https://* ]]; then
  echo "release: LUMENBOX_RELEASE_BASE_URL must be an https address (the updater fetches nothing else)" >&2
  exit 2
fi
notes=${LUMENBOX_RELEASE_NOTES:-Lumenbox $version}
build=${LUMENBOX_RELEASE_BUILD_DIR:-$repo/build-release}
read -r -a extra_args <<<"${LUMENBOX_RELEASE_CMAKE_ARGS:-}"
for tool in cmake cpack ninja minisign python3 tar; do
  command -v "$tool" >/dev/null || { echo "release: $tool is missing (run scripts/setup.sh)" >&2; exit 2; }
done

arch=$(uname -m)
mkdir -p "$out"
out=$(cd "$out" && pwd)
mkdir -p "$build"
work=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Configures and builds one package kind. The cache starts afresh each time,
# so no value of an earlier run (a test endpoint, say) can slip into this one;
# unchanged sources are not compiled again.
build_kind() {
  local kind=$1
  rm -f "$build/CMakeCache.txt"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMENBOX_TESTS=OFF -DLUMENBOX_BENCH=OFF -DLUMENBOX_GUI=ON \
    -DLUMENBOX_VERSION="$version" -DLUMENBOX_INSTALL_UPDATES=ON -DLUMENBOX_BUNDLE_TYPE="$kind" \
    -DCMAKE_INSTALL_PREFIX=/usr "${extra_args[@]}" >"$work/configure-$kind.log" ||
    { cat "$work/configure-$kind.log" >&2; echo "release: configuring the $kind build failed" >&2; exit 1; }
  cmake --build "$build" -j "$(nproc)"
}

sign() {
  local file=$1 name
  name=$(basename "$file")
  rm -f "$file.minisig"
  minisign -S -s "$key" -m "$file" -x "$file.minisig" -t "file:$name version:$version"
}

# The Debian package.
build_kind deb
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log" >&2; echo "release: cpack failed" >&2; exit 1; }
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "release: cpack made no single .deb" >&2; exit 1; }
deb_name=$(basename "${debs[0]}")
mv -f "${debs[0]}" "$out/$deb_name"

# The per-user tarball: the installed tree under lumenbox-VERSION/, install.sh on top.
build_kind tar
top=lumenbox-$version
tar_name=lumenbox-$version-linux-$arch.tar.gz
cmake --install "$build" --prefix "$work/tree/$top" --strip >/dev/null
cmake --install "$build" --prefix "$work/tree/$top" --component tarball >/dev/null
tar -C "$work/tree" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}" -czf "$out/$tar_name.tmp" "$top"
mv -f "$out/$tar_name.tmp" "$out/$tar_name"

sign "$out/$deb_name"
sign "$out/$tar_name"

# The feed. "signature" is the base64 text of the whole .minisig file.
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
python3 - "$out" "$version" "$notes" "$pub_date" "$base_url" "$arch" "$deb_name" "$tar_name" <<'PY'
import base64, json, os, sys
out, version, notes, pub_date, base_url, arch, deb_name, tar_name = sys.argv[1:]

def entry(name):
    with open(os.path.join(out, name + ".minisig"), "rb") as f:
        signature = base64.b64encode(f.read()).decode("ascii")
    return {"url": base_url + "/" + name, "signature": signature}

tar = entry(tar_name)
feed = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {
        f"linux-{arch}-deb": entry(deb_name),
        f"linux-{arch}-tar": tar,
        f"linux-{arch}": tar,
    },
}
path = os.path.join(out, "latest.json")
with open(path + ".tmp", "w") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
os.replace(path + ".tmp", path)
PY

echo "release: $version in $out:"
echo "  $deb_name (+ .minisig)"
echo "  $tar_name (+ .minisig)"
echo "  latest.json"
