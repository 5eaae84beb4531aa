#!/usr/bin/env bash
# The hermetic service world with the Wayland desktop (wayland_world.sh) in
# place of the X one: what the Wayland desktop tests run in.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DESKTOP_WORLD="$here/wayland_world.sh" exec "$here/../service/service-world.sh" "$@"
