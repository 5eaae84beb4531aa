#!/usr/bin/env bash
# `cmake --install` of this build into a throwaway DESTDIR lays out the
# freedesktop tree that the validators accept.
#   installed_files_test.sh BUILD_DIR
set -uo pipefail
build=$1
. "$(dirname "$0")/check_tree.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }
version=$(sed -n 's/^LUMENBOX_VERSION:STRING=//p' "$build/CMakeCache.txt")
check_tree "$work/root/usr" "$version"

# The installer script belongs to the tarball only.
[ ! -e "$work/root/usr/install.sh" ] || fail "install.sh is installed with the program"
finish
