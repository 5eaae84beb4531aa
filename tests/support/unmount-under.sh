# Sourced by the test worlds. The desktop portal starts the document portal,
# which mounts a FUSE folder ("doc") in the session's runtime folder; when
# the session ends, its daemon goes but the mount stays and keeps the
# world's folder from being removed. Lazily unmounts everything under $1.
unmount_under() {
  local root=$1 point
  [ -r /proc/mounts ] || return 0
  while read -r _ point _; do
    case "$point" in
      "$root"/*) fusermount3 -u -z "$point" 2>/dev/null || fusermount -u -z "$point" 2>/dev/null ||
                   umount -l "$point" 2>/dev/null || true ;;
    esac
  done </proc/mounts
}
