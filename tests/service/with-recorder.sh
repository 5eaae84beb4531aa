#!/usr/bin/env bash
# Inside the desktop world: makes a recorder the system's default handler for
# web, mail and lumenbox-test links, then runs the command. The recorder
# appends each address it is handed to $RECORDER_LOG, so a test sees exactly
# what reached the system.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${RECORDER_LOG:?the recorder needs RECORDER_LOG}"
: "${XDG_DATA_HOME:?}" "${XDG_CONFIG_HOME:?}"

schemes=(http https mailto lumenbox-test)
mime_types=$(printf 'x-scheme-handler/%s;' "${schemes[@]}")

mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/lumenbox-recorder.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$here/recorder.sh $RECORDER_LOG %u
NoDisplay=true
MimeType=$mime_types
ENTRY

{
  echo "[Default Applications]"
  for scheme in "${schemes[@]}"; do echo "x-scheme-handler/$scheme=lumenbox-recorder.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

exec "$@"
