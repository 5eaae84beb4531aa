# Shell helpers for the private worlds of the tests (source this file).
#   write_user_dirs HOME   names Downloads and the other user folders inside
#                          HOME, in HOME/.config/user-dirs.dirs, as a desktop does
#   require_private_world NAME
#                          exits 2, saying so, unless HOME and every XDG folder
#                          lie inside the world WORLD_DIR names (world.sh and
#                          its twins): a script that writes or removes files
#                          there must never reach a user's own

write_user_dirs() {
  mkdir -p "$1/.config"
  cat >"$1/.config/user-dirs.dirs" <<'DIRS'
XDG_DESKTOP_DIR="$HOME/Desktop"
XDG_DOWNLOAD_DIR="$HOME/Downloads"
XDG_TEMPLATES_DIR="$HOME/Templates"
XDG_PUBLICSHARE_DIR="$HOME/Public"
XDG_DOCUMENTS_DIR="$HOME/Documents"
XDG_MUSIC_DIR="$HOME/Music"
XDG_PICTURES_DIR="$HOME/Pictures"
XDG_VIDEOS_DIR="$HOME/Videos"
DIRS
}

require_private_world() {
  local name=$1 world=${WORLD_DIR:-} variable value
  case "$(basename -- "${world:-/}")" in
    lumenbox-*) ;;
    *) echo "$name: refusing to run outside a private world (WORLD_DIR names none); run it inside tests/service/service-world.sh" >&2
       exit 2 ;;
  esac
  world=$(realpath -- "$world")
  for variable in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
    value=$(realpath -m -- "${!variable:-/}")
    case "$value" in
      "$world"/*) ;;
      *) echo "$name: refusing to run: $variable (${!variable:-unset}) is not inside the world $world" >&2
         exit 2 ;;
    esac
  done
}
