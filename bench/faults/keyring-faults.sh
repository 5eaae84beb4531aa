#!/usr/bin/env bash
# Figures for the stored sign-in beside a keyring that is locked (its prompt
# dismissed), slow (answers after 10 s), gone and back, and absent, with the
# real gnome-keyring; exits 1 when the sign-in was lost or written over.
#   keyring-faults.sh BUILD_DIR
set -euo pipefail
build=${1:?"usage: $0 BUILD_DIR"}
here=$(cd "$(dirname "$0")/../.." && pwd)
figures=$build/tests/unit/session/session_keyring_figures
[ -x "$figures" ] || { echo "keyring-faults: build session_keyring_figures first" >&2; exit 2; }
status=0
bash "$here/tests/support/keyring-session.sh" "$figures" keyring || status=1
dbus-run-session --config-file="$here/tests/support/bare-session-bus.conf" -- "$figures" absent || status=1
exit "$status"
