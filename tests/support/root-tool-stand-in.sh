#!/bin/sh
# Stand-in for pkexec and apt-get in a test world's own mount namespace, laid
# over /usr/bin by a one-line wrapper per tool:
#   exec sh root-tool-stand-in.sh FOLDER TOOL "$@"
# Each tool notes what it was given in FOLDER/TOOL.record. The test steers
# the rest with files in FOLDER:
#   tree         names the tree the package is installed in: pkexec runs the
#                helper from it, apt-get unpacks the package into it (absent:
#                the helper runs as named, and apt-get only notes)
#   replacement  pkexec writes these bytes over the package it hands on, as
#                another process of the user might during the password prompt
#   prompt.answer, a FIFO: pkexec shows a prompt (creates prompt.up), waits
#                for a line and answers as a dismissed prompt does
set -u
folder=$1
tool=$2
shift 2
tree=
[ -f "$folder/tree" ] && tree=$(cat "$folder/tree")

case "$tool" in
  pkexec)
    printf '%s\n' "$@" >"$folder/pkexec.record"
    if [ -p "$folder/prompt.answer" ]; then
      : >"$folder/prompt.up"
      read -r _ <"$folder/prompt.answer"
      echo 'Error executing command as another user: Request dismissed' >&2
      exit 126
    fi
    [ -f "$folder/replacement" ] && cat "$folder/replacement" >"$2"
    helper=$1
    shift
    exec "$tree$helper" "$@"
    ;;
  apt-get)
    # "install -y PACKAGE": who owns the package's folder and its mode, and
    # what the package says it is.
    { printf '%s\n' "$@"; stat -c '%U %a' "$(dirname "$3")"; dpkg-deb --field "$3" Package Version; } \
      >"$folder/apt-get.record" 2>&1
    [ -n "$tree" ] && exec dpkg-deb -x "$3" "$tree"
    exit 0
    ;;
  *)
    echo "root-tool-stand-in: no stand-in for $tool" >&2
    exit 127
    ;;
esac
