#!/usr/bin/env bash
# Runs a command in a world where "the service" is a local stand-in: a mount
# and a network namespace of its own (root only), in which
#   - loopback is up, with a second address so GLib's resolver (which asks
#     with AI_ADDRCONFIG) answers at all;
#   - /etc/hosts maps the service's hosts, the sign-in hosts, the release host
#     and one unrelated host to 127.0.0.1;
#   - the system's CA certificates are only a throwaway CA made for this run,
#     which signed the stand-in server's certificate;
#   - tests/service/service.py serves HTTPS on 127.0.0.1:443;
# and, inside that, the private desktop of tests/desktop/world.sh, whose
# default handler for http, https, mailto and lumenbox-test links is a
# recorder. Nothing outside the namespaces changes; all is torn down at the
# end; the command's exit status is ours.
#
#   service-world.sh COMMAND [ARG...]
#
# Inside, the command is told (environment):
#   SERVICE_LOG   the server's request log: one JSON object a line, with
#                 host, method, path, cookie (the Cookie header), sec_fetch_dest,
#                 time (when it arrived, seconds since the Unix epoch)
#   SERVICE_CA    the throwaway CA's certificate
#   SERVICE_CLIP  the H.264 clip served at /media/clip.mp4 ("" when this
#                 machine has no H.264 encoder for GStreamer)
#   SERVICE_HEVC_CLIP  the same in HEVC, at /media/clip-hevc.mp4
#   RECORDER_LOG  what was handed to the system's default handler, a line each
#   SERVICE_CONTROL  the server's control file (see service.py): a test
#                 writes it to break the service and empties it to mend it
# The loopback also carries the default route, so that the desktop's network
# monitor sees a network; a test takes the route away to go offline.
# From outside it reads SERVICE_RELEASES_DIR, the folder the release host
# serves (the command sees it too), and DESKTOP_WORLD, the desktop world to
# run the command in (tests/desktop/world.sh when unset).
#
# Exits 77 (a skip for CTest) when it cannot build the world: not root, or
# namespaces refused. Listing a test program's tests (--gtest_list_tests)
# needs no world, so that runs the command as it is.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip=77

if [ $# -eq 0 ]; then
  echo "service-world: usage: service-world.sh COMMAND [ARG...]" >&2
  exit 2
fi
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

if [ -z "${SERVICE_WORLD_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "service-world: skipped: needs root for its own mount and network namespaces" >&2
    exit "$skip"
  fi
  for tool in unshare mount ip openssl python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "service-world: $tool is missing (run scripts/setup.sh)" >&2
      exit 2
    fi
  done
  if ! unshare -m -n true 2>/dev/null; then
    echo "service-world: skipped: this machine refuses new mount and network namespaces (unshare -m -n)" >&2
    exit "$skip"
  fi
  # Mounts made inside stay inside (unshare makes them private).
  SERVICE_WORLD_INSIDE=1 exec unshare -m -n --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
fi
unset SERVICE_WORLD_INSIDE

# From here on: root inside the new namespaces.
world=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-service.XXXXXX")
server_pid=""
world_pid=""
teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$world_pid" ]; then
    kill -TERM "$world_pid" 2>/dev/null || true
    wait "$world_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  # The bind mounts end with the namespace, once the last process inside leaves.
  rm -rf "$world"
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "service-world: $*" >&2
  exit 2
}

ip link set lo up || fail "cannot bring up loopback"
ip addr add 127.0.0.2/8 dev lo || fail "cannot give loopback a second address"
ip route add default dev lo || fail "cannot give the world a default route"

service_hosts=(www.icloud.com icloud.com www.icloud.com.cn icloud.com.cn)
sign_in_hosts=(idmsa.apple.com appleid.apple.com iforgot.apple.com
               idmsa.apple.com.cn appleid.apple.com.cn iforgot.apple.com.cn)
other_hosts=(releases.lumenbox.test elsewhere.example)
all_hosts=("${service_hosts[@]}" "${sign_in_hosts[@]}" "${other_hosts[@]}")

{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  echo "127.0.0.1 ${all_hosts[*]}"
} >"$world/hosts"
chmod 644 "$world/hosts"

# A throwaway CA for this run only, and the server's certificate it signs.
tls="$world/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 -subj "/CN=Lumenbox throwaway test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  >"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; fail "cannot make the test CA"; }
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=www.icloud.com" \
  >>"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; fail "cannot make the server key"; }
sans=$(printf 'DNS:%s,' "${all_hosts[@]}")
{
  echo "basicConstraints=critical,CA:FALSE"
  echo "keyUsage=critical,digitalSignature"
  echo "extendedKeyUsage=serverAuth"
  echo "subjectAltName=${sans%,}"
} >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" \
  >>"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; fail "cannot sign the server certificate"; }

# A certificate for the same names that no CA signed: what the server shows
# when a test makes the service's certificate untrusted.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/untrusted.key" -out "$tls/untrusted.crt" -days 2 -subj "/CN=www.icloud.com" \
  -addext "subjectAltName=${sans%,}" \
  >>"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; fail "cannot make the untrusted certificate"; }

# The system's CA folder, holding only the throwaway CA: the bundle GnuTLS
# (and so GLib and the engine) reads, and the hashed form OpenSSL looks up.
certs="$world/certs"
mkdir -p "$certs"
cp "$tls/ca.crt" "$certs/ca-certificates.crt"
cp "$tls/ca.crt" "$certs/lumenbox-test-ca.pem"
openssl rehash "$certs" >/dev/null 2>&1 || fail "cannot index the CA folder"
chmod -R a+rX "$certs"

mount --bind "$world/hosts" /etc/hosts || fail "cannot mount the hosts file"
mount --bind "$certs" /etc/ssl/certs || fail "cannot mount the CA folder"

# Short H.264 and HEVC clips, when GStreamer can encode them here.
media="$world/media"
mkdir -p "$media"
encode_clip() {  # encode_clip ENCODER FILE CAPS...: the file's path, or "" when it cannot
  local encoder=$1 file=$2
  shift 2
  command -v gst-launch-1.0 >/dev/null 2>&1 && gst-inspect-1.0 "$encoder" >/dev/null 2>&1 || return 0
  if gst-launch-1.0 -q videotestsrc num-buffers=60 \
       ! video/x-raw,width=320,height=240,framerate=30/1 \
       ! "$encoder" "$@" ! mp4mux ! filesink location="$media/$file" >"$world/gst.log" 2>&1; then
    echo "$media/$file"
  else
    echo "service-world: note: could not encode $file:" >&2
    cat "$world/gst.log" >&2
  fi
}
clip=$(encode_clip x264enc clip.mp4 ! video/x-h264,profile=baseline)
hevc_clip=$(encode_clip x265enc clip-hevc.mp4 ! h265parse ! video/x-h265,stream-format=hvc1)

export SERVICE_LOG="$world/requests.jsonl"
export SERVICE_CA="$tls/ca.crt"
export SERVICE_CLIP="$clip"
export SERVICE_HEVC_CLIP="$hevc_clip"
export RECORDER_LOG="$world/recorder.log"
export SERVICE_CONTROL="$world/control"
: >"$SERVICE_CONTROL"
: >"$SERVICE_LOG"
: >"$RECORDER_LOG"

server_args=(--cert "$tls/server.crt" --key "$tls/server.key" --log "$SERVICE_LOG"
             --ready "$world/server.ready" --media "$media" --control "$SERVICE_CONTROL"
             --untrusted-cert "$tls/untrusted.crt" --untrusted-key "$tls/untrusted.key")
if [ -n "${SERVICE_RELEASES_DIR:-}" ]; then server_args+=(--releases "$SERVICE_RELEASES_DIR"); fi
python3 "$here/service.py" "${server_args[@]}" >"$world/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  [ -s "$world/server.ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$world/server.log" >&2; fail "the server did not start"; }
  sleep 0.05
done
[ -s "$world/server.ready" ] || fail "the server did not get ready"

# In the background, so that a signal to us ends the world at once. The
# desktop is the X one unless DESKTOP_WORLD names another (the Wayland one).
"${DESKTOP_WORLD:-$here/../desktop/world.sh}" bash "$here/with-recorder.sh" "$@" &
world_pid=$!
set +e
wait "$world_pid"
status=$?
set -e
world_pid=""
if [ "$status" -ne 0 ] && [ -s "$world/server.log" ]; then
  echo "service-world: the server said:" >&2
  tail -n 20 "$world/server.log" >&2
fi
exit "$status"
