#!/usr/bin/env bash
# The service world's default handler: appends each address it is given to
# the log named first.
#   recorder.sh LOG ADDRESS...
log=$1
shift
for address in "$@"; do printf '%s\n' "$address" >>"$log"; done
