#!/usr/bin/env bash
# Run inside service-world.sh: the world answers as the service should.
#   smoke.sh [ENGINE_TEST_PROGRAM]
# Checks, each with a line of its own on failure (SERVICE_RELEASES_DIR, when
# set, must hold this script):
#   - curl reaches the service's start page with the certificate verified,
#     and the request log records it;
#   - a name the certificate does not carry is refused (verification is on);
#   - a sign-in sets the auth cookies and ends on the service's bare root, and
#     the start page then has no sign-in frame;
#   - the system's default handler is the recorder;
#   - the engine program given (if any) reaches the service too.
set -uo pipefail

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

logged() {  # logged HOST METHOD PATH: the request log holds such a request
  python3 - "$SERVICE_LOG" "$@" <<'PY'
import json, sys
log, host, method, path = sys.argv[1:]
lines = [json.loads(l) for l in open(log) if l.strip()]
sys.exit(0 if any(l["host"] == host and l["method"] == method and l["path"] == path for l in lines) else 1)
PY
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start_page() { curl -sS --fail https://www.icloud.com/photos >"$work/photos.html"; }
check "curl reaches https://www.icloud.com/photos with the throwaway CA" start_page
check "the start page carries the toolbar and the sign-in frame" \
  grep -q 'class="cloudos-toolbar-view"><div class="cloudos-toolbar">.*src="https://idmsa.apple.com/signin' "$work/photos.html"
check "the request log records it" logged www.icloud.com GET /photos
check "the China host answers too" curl -sS --fail -o /dev/null https://www.icloud.com.cn/photos
check "the unrelated host answers" curl -sS --fail -o /dev/null https://elsewhere.example/
check "a name outside the certificate is refused" bash -c '! curl -sS -o /dev/null https://127.0.0.1/ 2>/dev/null'

sign_in() {
  curl -sS --fail -L -c "$work/jar" -b "$work/jar" -o /dev/null -w '%{url_effective}' \
    -d account=someone@example.com -d password=secret https://idmsa.apple.com/signin >"$work/end"
}
check "a sign-in goes through" sign_in
check "the sign-in ends on the service's bare root" grep -qx 'https://www.icloud.com/' "$work/end"
check "the domain auth cookie is set on .icloud.com" \
  grep -Eq '^#HttpOnly_\.icloud\.com	TRUE	/	TRUE	[0-9]+	X-APPLE-WEBAUTH-TOKEN	' "$work/jar"
check "the host-only auth cookie is set on www.icloud.com" \
  grep -Eq '^#HttpOnly_www\.icloud\.com	FALSE	/	TRUE	[0-9]+	X-APPLE-DS-WEB-SESSION-TOKEN	' "$work/jar"
check "the session cookie has no expiry" \
  grep -Eq '^\.icloud\.com	TRUE	/	TRUE	0	X-APPLE-WEBAUTH-USER	' "$work/jar"
signed_in_page() {
  curl -sS --fail -b "$work/jar" https://www.icloud.com/photos >"$work/signed-in.html" &&
    grep -q 'data-signed-in="yes"' "$work/signed-in.html" && ! grep -q '<iframe' "$work/signed-in.html"
}
check "signed in, the start page has no sign-in frame" signed_in_page

windows_page() {
  curl -sS --fail https://www.icloud.com/windows >"$work/windows.html" || return 1
  for id in link-service open-service link-sign-in link-elsewhere open-elsewhere link-blank \
            link-custom open-custom link-region link-download; do
    grep -q "id=\"$id\"" "$work/windows.html" || { echo "no $id" >&2; return 1; }
  done
  grep -q 'href="https://www.icloud.com.cn/photos"' "$work/windows.html"
}
check "the new-window page offers every kind of target" windows_page
check "the download comes as an attachment" bash -c \
  'curl -sS --fail -D - -o /dev/null https://www.icloud.com/download | grep -qi "^content-disposition: attachment"'
if [ -n "${SERVICE_RELEASES_DIR:-}" ]; then
  check "the release host serves the release folder" bash -c \
    'curl -sS --fail https://releases.lumenbox.test/smoke.sh | cmp -s - "$SERVICE_RELEASES_DIR/smoke.sh"'
fi

if [ -n "$SERVICE_CLIP" ]; then
  check "the clip is served in ranges" bash -c \
    '[ "$(curl -sS --fail -r 0-99 -o /dev/null -w "%{http_code} %{size_download}" https://www.icloud.com/media/clip.mp4)" = "206 100" ]'
else
  echo "note: no H.264 encoder for GStreamer on this machine, so no clip"
fi

recorded() {
  gio open lumenbox-test:thing >/dev/null 2>&1
  for _ in $(seq 100); do
    grep -qx 'lumenbox-test:thing' "$RECORDER_LOG" && return 0
    sleep 0.05
  done
  return 1
}
if command -v gio >/dev/null 2>&1; then
  check "the system's default handler is the recorder" recorded
fi

if [ $# -gt 0 ]; then
  check "the engine reaches the service" "$@"
fi

[ "$failures" -eq 0 ]
