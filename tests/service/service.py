#!/usr/bin/env python3
"""A stand-in for the web photo service, its sign-in and a few other sites, over HTTPS.

Run by service-world.sh inside the world's own network namespace, where every
name it answers for resolves to 127.0.0.1. It tells the sites apart by the
Host header and writes one JSON line per request (host, method, path, Cookie,
Sec-Fetch-Dest) to the request log, so tests can see what each request carried.
Pages report to it as well: the start page its load event (POST /photos/loaded),
the video page its clips' playing times (GET /video/time?clip=...&t=...), each a request
in the log, with the time it arrived.

A control file, when given, changes the service while it runs: a line
"start-page-503" makes the start page answer 503 Service Unavailable, a line
"refuse" resets every new connection before its TLS handshake, a
line "untrusted" answers the TLS handshake with a certificate no CA signed,
a line "library" makes it a library of 5,000 generated images that scrolls itself
down and back up, over and over (for the soak benchmark), until a line "idle"
stops it at the end of a pass, a line "renew" makes a signed-in start page
renew the sign-in's cookies (a save of the cookie file at every start), and
a line "swallow-bar" makes the start page keep presses on the title bar to
itself (capturing listeners, and an invisible frame above the bar).

Usage: service.py --cert FILE --key FILE --log FILE --ready FILE
                  [--port 443] [--media DIR] [--releases DIR]
                  [--control FILE --untrusted-cert FILE --untrusted-key FILE]
"""
import argparse
import hashlib
import html
import http.server
import json
import os
import re
import secrets
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

SERVICE_HOSTS = {"www.icloud.com", "icloud.com", "www.icloud.com.cn", "icloud.com.cn"}
SIGN_IN_HOSTS = {"idmsa.apple.com", "appleid.apple.com", "iforgot.apple.com",
                 "idmsa.apple.com.cn", "appleid.apple.com.cn", "iforgot.apple.com.cn"}
UNRELATED_HOST = "elsewhere.example"
RELEASE_HOST = "releases.lumenbox.test"
CUSTOM_SCHEME_URL = "lumenbox-test:thing"

# The two cookie names the program counts as a sign-in.
DOMAIN_AUTH_COOKIE = "X-APPLE-WEBAUTH-TOKEN"        # on the whole service domain
HOST_AUTH_COOKIE = "X-APPLE-DS-WEB-SESSION-TOKEN"   # on the web host only
SESSION_COOKIE = "X-APPLE-WEBAUTH-USER"             # no expiry: gone when the browser ends
AUTH_COOKIE_NAMES = {DOMAIN_AUTH_COOKIE.lower(), HOST_AUTH_COOKIE.lower()}


def is_china(host):
    return host.endswith(".cn")


def service_host_for(host):
    """The canonical web host of the region `host` belongs to."""
    return "www.icloud.com.cn" if is_china(host) else "www.icloud.com"


def sign_in_host_for(host):
    return "idmsa.apple.com.cn" if is_china(host) else "idmsa.apple.com"


def cookie_domain_for(host):
    return "icloud.com.cn" if is_china(host) else "icloud.com"


def has_auth_cookie(cookie_header):
    for part in cookie_header.split(";"):
        name = part.split("=", 1)[0].strip().lower()
        if name in AUTH_COOKIE_NAMES:
            return True
    return False


def sign_in_cookies(host):
    """Fresh values of the cookies a sign-in on `host`'s region sets."""
    domain = cookie_domain_for(host)
    lasting = "Path=/; Secure; HttpOnly; SameSite=None; Max-Age=2592000"
    return [
        f"{DOMAIN_AUTH_COOKIE}={secrets.token_hex(16)}; Domain=.{domain}; {lasting}",
        f"{HOST_AUTH_COOKIE}={secrets.token_hex(16)}; {lasting}",
        f"{SESSION_COOKIE}={secrets.token_hex(8)}; Domain=.{domain}; Path=/; Secure",
    ]


def document(title, body, head=""):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{html.escape(title)}</title>"
            f"{head}</head><body>{body}</body></html>")


# The service's own toolbar, with the class names its pages carry.
TOOLBAR = ('<div class="cloudos-toolbar-view"><div class="cloudos-toolbar">'
           '<header class="cloudos-toolbar app"><div class="toolbar-view">'
           '<span class="cw-toolbar">Photos</span></div></header></div></div>')


# A way to the page of new windows that a test's click finds: the bottom
# right corner of the window.
TO_WINDOWS_LINK = ('<a id="to-windows" href="/windows" style="position:fixed;right:0;bottom:0;'
                   'width:240px;height:60px;background:#ddd">windows</a>')


def other_region_host(host):
    return "www.icloud.com" if is_china(host) else "www.icloud.com.cn"


# Places a user reaches from the start page, at fixed spots right of the
# sign-in frame so a pointer finds them whatever the page holds: the other
# region's start page, the video page, and a renewal of the sign-in that the
# page makes with a script, without loading a page (as the service's own
# scripts renew it). Its second request shows the renewed cookies.
def places(host):
    link = 'style="display:block;height:48px;line-height:48px;color:#0066cc"'
    return (f'<nav id="places" style="position:fixed;right:24px;top:120px;width:220px">'
            f'<a id="link-region" {link} href="https://{other_region_host(host)}/photos">other region</a>'
            f'<a id="link-video" {link} href="/video">video</a>'
            f'<a id="renew-session" {link} href="#" onclick="renewSession(); return false">renew</a>'
            f'<a id="link-desk" {link} href="/desk">desk</a>'
            '</nav>'
            '<script>'
            "function renewSession() {"
            " fetch('/session/renew', {method: 'POST'}).then(() => fetch('/session/renewed')); }"
            "addEventListener('load', () => navigator.sendBeacon('/photos/loaded'));"
            '</script>')


# A page that keeps every press at the top of the window to itself: its own
# capturing listeners on the window stop them, and an invisible frame of
# another site lies above the title bar.
SWALLOW_BAR = (
    '<iframe id="over-the-bar" src="https://' + UNRELATED_HOST + '/" style="position:fixed;top:0;left:0;'
    'width:100%;height:40px;border:0;opacity:0;z-index:2147483647"></iframe>'
    "<script>for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'])"
    " addEventListener(type, (event) => { event.stopImmediatePropagation(); event.preventDefault(); },"
    " true);</script>")


def photos_page(host, signed_in):
    frame = ""
    if not signed_in:
        frame = (f'<iframe id="sign-in-frame" title="Sign in" width="640" height="420" '
                 f'src="https://{sign_in_host_for(host)}/signin?host={host}"></iframe>')
    body = (TOOLBAR +
            f'<main id="photos" data-signed-in="{"yes" if signed_in else "no"}">'
            f'<div id="full-height" style="height:100vh;overflow:auto">'
            f'<h1>Photos</h1>{frame}</div></main>' + places(host) + TO_WINDOWS_LINK +
            (SWALLOW_BAR if "swallow-bar" in control_words() else ""))
    return document("Photos", body)


# Where a test clicks: every link and button at a fixed place in the window,
# a row of 40 pixels each from 60 down (links at the left, buttons beside).
WINDOWS_ROWS = ["service", "sign-in", "elsewhere", "blank", "custom", "region", "download",
                "article", "broken-download", "local-file", "own-page", "plain-http", "flood",
                "unclicked-flood", "busy", "odd-download"]
WINDOWS_LAYOUT = "<style>a, button { position: fixed; width: 240px; height: 32px; }" + "".join(
    f" #link-{name} {{ left: 20px; top: {60 + 40 * row}px; }}"
    f" #open-{name} {{ left: 300px; top: {60 + 40 * row}px; }}"
    for row, name in enumerate(WINDOWS_ROWS)) + "</style>"


LIBRARY_SIZE = 5000
IMAGE_SIDE = 160

# The library scrolls itself in its own scrolling box (the program's title
# bar keeps the document from scrolling), a screen at a time, and reports
# each pass back at the top.
LIBRARY_SCRIPT = """
(function () {
  var box = document.getElementById('library');
  var down = true;
  var timer = setInterval(function () {
    if (down) {
      box.scrollTop += box.clientHeight;
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) down = false;
    } else {
      box.scrollTop -= box.clientHeight;
      if (box.scrollTop <= 0) {
        down = true;
        fetch('/library/pass', {method: 'POST'}).then(function (answer) {
          if (answer.status === 205) clearInterval(timer);  // told to idle
        });
      }
    }
  }, 100);
})();
"""


def library_page():
    images = "".join(f'<img loading="lazy" width="{IMAGE_SIDE}" height="{IMAGE_SIDE}" '
                     f'src="/library/img/{n}.png">' for n in range(LIBRARY_SIZE))
    body = (f'<main id="library" style="height:100vh;overflow:auto;display:flex;flex-wrap:wrap;'
            f'gap:8px;align-content:flex-start">{images}</main><script>{LIBRARY_SCRIPT}</script>')
    return document("Library", body)


def library_image(n):
    """A PNG of its own colour with a stripe pattern, so each decodes to new pixels."""
    side = IMAGE_SIDE
    base = ((n * 37) % 256, (n * 91) % 256, (n * 53) % 256)
    rows = bytearray()
    for y in range(side):
        shade = (y * 3 + n) % 256
        rows += b"\x00" + bytes((base[0], shade, base[2])) * side
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                zlib.crc32(kind + data).to_bytes(4, "big"))
    header = side.to_bytes(4, "big") * 2 + bytes((8, 2, 0, 0, 0))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def control_words():
    if not Handler.control_file:
        return set()
    try:
        with open(Handler.control_file, encoding="utf-8") as control:
            return {line.strip() for line in control if line.strip()}
    except OSError:
        return set()


def windows_page(host):
    """Links and buttons that ask for new windows; `?click=ID` presses one once loaded."""
    other_region = other_region_host(host)
    targets = [
        ("service", f"https://{service_host_for(host)}/photos"),
        ("sign-in", f"https://{sign_in_host_for(host)}/signin"),
        ("elsewhere", f"https://{UNRELATED_HOST}/"),
        ("blank", "about:blank"),
        ("custom", CUSTOM_SCHEME_URL),
        # Addresses that name the service's host but are not its https pages.
        ("local-file", f"file://{service_host_for(host)}/etc/hostname"),
        ("own-page", f"lumenbox://{service_host_for(host)}/index.html"),
        ("plain-http", f"http://{service_host_for(host)}/photos"),
    ]
    rows = []
    for name, url in targets:
        quoted = html.escape(url, quote=True)
        rows.append(f'<p><a id="link-{name}" target="_blank" href="{quoted}">link {name}</a> '
                    f'<button id="open-{name}" onclick="window.open({html.escape(json.dumps(url))})">'
                    f'open {name}</button></p>')
    rows.append(f'<p><a id="link-region" href="https://{other_region}/photos">other region</a></p>')
    rows.append('<p><a id="link-download" href="/download">download</a></p>')
    rows.append(f'<p><a id="link-article" href="https://{UNRELATED_HOST}/article">article</a></p>')
    rows.append('<p><a id="link-broken-download" href="/download/broken">broken download</a></p>')
    # Twenty new windows for the mail program at once: from a click, or from
    # the page's own script once loaded (no click).
    rows.append('<p><button id="open-flood" onclick="for (let i = 0; i < 20; i++)'
                ' window.open(\'mailto:flood@elsewhere.example\')">flood</button></p>')
    rows.append('<p><a id="link-unclicked-flood" href="/windows?click=open-flood">unclicked flood</a></p>')
    rows.append('<p><a id="link-busy" href="/busy">busy page</a></p>')
    rows.append('<p><a id="link-odd-download" href="/download/odd">odd download</a></p>')
    # While the page is shown it says so twice a second.
    script = ("<script>addEventListener('load', () => {"
              " setInterval(() => navigator.sendBeacon('/windows/shown'), 500);"
              " const id = new URLSearchParams(location.search).get('click');"
              " if (id) document.getElementById(id).click(); });</script>")
    return document("Windows", TOOLBAR + "".join(rows) + script, WINDOWS_LAYOUT)


# A name no file should get as it is: escape codes, a line break, a
# right-to-left override, a leading dot, markup, and far too long (percent-encoded).
ODD_DOWNLOAD_NAME = urllib.parse.quote(
    ".\x1b[31m<b>bold</b> & \u202Efdp.exe\r\n" + "n" * 280 + ".txt", safe="")

# A page whose scripts keep the engine busy for 300 ms after every press.
BUSY_PAGE = document(
    "Busy",
    TOOLBAR + "<main><h1>A busy page</h1></main>",
    "<script>function busy() { const start = performance.now();"
    " while (performance.now() - start < 300) {} }"
    " for (const kind of ['pointerdown', 'mousedown', 'mouseup', 'click'])"
    " addEventListener(kind, busy, true);"
    # Laid out and dressed by the program: it says so half a second after loading.
    " addEventListener('load', () => setTimeout(() => navigator.sendBeacon('/busy/shown'), 500));</script>")


# The page tells the service how far each clip has played, four times a
# second: /video/time?clip=NAME&t=SECONDS[&error=CODE].
VIDEO_CLIPS = {"h264": "/media/clip.mp4", "hevc": "/media/clip-hevc.mp4"}
VIDEO_PAGE = document(
    "Video",
    "".join(f'<video id="{name}" src="{src}" autoplay muted loop playsinline width="320" height="240">'
            "</video>" for name, src in VIDEO_CLIPS.items())
    + "<script>for (const clip of document.querySelectorAll('video'))"
    " setInterval(() => fetch('/video/time?clip=' + clip.id + '&t=' + clip.currentTime.toFixed(3)"
    " + (clip.error ? '&error=' + clip.error.code : '')), 250);</script>")


# A page for the window's own handling of keys, zoom, full screen, uploads
# and drops (and what a drag shows it as it enters). It reports what reached it as GET /desk/event?what=...&... and
# sends every file it is given (chosen or dropped) to POST /upload?name=...;
# the service logs each upload's size and SHA-256 as it received them.
DESK_PAGE = document(
    "Desk",
    '<input id="upload" type="file" multiple style="position:fixed;left:20px;top:60px;'
    'width:300px;height:40px">'
    '<button id="enter-fullscreen" style="position:fixed;left:20px;top:120px;width:300px;height:40px"'
    ' onclick="document.getElementById(\'player\').requestFullscreen()">full screen</button>'
    '<div id="player" style="position:fixed;left:20px;top:180px;width:320px;height:180px;'
    'background:#204080"><button id="exit-fullscreen" style="width:200px;height:40px"'
    ' onclick="document.exitFullscreen()">leave full screen</button></div>'
    '<div id="drop-zone" style="position:fixed;left:400px;top:60px;width:400px;height:300px;'
    'background:#e0f0e0">drop files here</div>'
    '<textarea id="caption" spellcheck="true" style="position:fixed;left:20px;top:400px;'
    'width:400px;height:60px;font-size:16px"></textarea>'
    '<img id="photo" src="/desk/photo.png" style="position:fixed;left:20px;top:500px;'
    'width:160px;height:120px">'
    "<script>"
    "function report(what, fields) {"
    " const query = new URLSearchParams(Object.assign({what: what}, fields || {}));"
    " fetch('/desk/event?' + query, {cache: 'no-store'}); }"
    "function send(files, via) {"
    " for (const file of files) fetch('/upload?via=' + via + '&name=' + encodeURIComponent(file.name),"
    "  {method: 'POST', body: file}); }"
    "function screen() { return {fullscreen: document.fullscreenElement ?"
    " (document.fullscreenElement.id || document.fullscreenElement.tagName) : '',"
    " width: innerWidth, height: innerHeight}; }"
    "addEventListener('keydown', e => report('key', {key: e.key, ctrl: e.ctrlKey, alt: e.altKey}));"
    "addEventListener('wheel', e => report('wheel', {ctrl: e.ctrlKey}), {passive: true});"
    "addEventListener('resize', () => report('resize', screen()));"
    "document.addEventListener('fullscreenchange', () => report('fullscreenchange', screen()));"
    "document.getElementById('upload').addEventListener('change', e => {"
    " report('chosen', {files: e.target.files.length}); send(e.target.files, 'chooser'); });"
    "document.getElementById('upload').addEventListener('cancel', () => report('cancel'));"
    "addEventListener('dragover', e => e.preventDefault());"
    "addEventListener('dragenter', e => { const files = [...e.dataTransfer.files];"
    " report('dragenter', {files: files.length, types: e.dataTransfer.types.join(' '),"
    " names: files.map(f => f.name).join('/'), bytes: files.reduce((n, f) => n + f.size, 0)}); });"
    # A drag of the photo names a local file, as a page trying to read it back would.
    "document.getElementById('photo').addEventListener('dragstart',"
    " e => e.dataTransfer.setData('text/uri-list', 'file:///etc/hosts'));"
    "addEventListener('drop', e => { e.preventDefault();"
    " report('drop', {files: e.dataTransfer.files.length, types: e.dataTransfer.types.join(' ')});"
    " send(e.dataTransfer.files, 'drop'); });"
    "document.getElementById('caption').addEventListener('input',"
    " e => report('caption', {text: e.target.value}));"
    "addEventListener('load', () => report('loaded', Object.assign(screen(),"
    " {ratio: devicePixelRatio})));"
    "</script>")


def solid_png(width, height, rgb):
    """A PNG of one colour, for the desk page's photo."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


DESK_PHOTO = solid_png(16, 12, (200, 80, 40))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ServiceWorld"

    # Set by main().
    log_file = None
    log_lock = threading.Lock()
    media_dir = None
    releases_dir = None
    control_file = None

    def setup(self):
        if "refuse" in control_words():
            # A reset before the handshake: the connection is refused midway.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            raise ConnectionResetError("refused (control file)")
        self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("service: " + (format % args) + "\n")

    def host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def record(self):
        line = json.dumps({
            "host": self.host(),
            "method": self.command,
            "path": self.path,
            "cookie": self.headers.get("Cookie", ""),
            "sec_fetch_dest": self.headers.get("Sec-Fetch-Dest", ""),
            "time": time.time(),
        })
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location, cookies=()):
        headers = [("Location", location)] + [("Set-Cookie", c) for c in cookies]
        self.send(303, b"", headers=headers)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        host = self.host()
        url = urllib.parse.urlsplit(self.path)
        if host in SERVICE_HOSTS:
            self.service_get(host, url)
        elif host in SIGN_IN_HOSTS:
            self.sign_in_get(host, url)
        elif host == UNRELATED_HOST:
            self.send(200, document("Elsewhere", "<h1>An unrelated site</h1>"))
        elif host == RELEASE_HOST:
            self.release_get(url)
        else:
            self.send(404, "unknown host", "text/plain")

    def do_POST(self):
        self.record()
        if self.host() in SERVICE_HOSTS and urllib.parse.urlsplit(self.path).path == "/upload":
            self.receive_upload()
            return
        length = int(self.headers.get("Content-Length") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode(errors="replace"))
        host = self.host()
        path = urllib.parse.urlsplit(self.path).path
        if host in SIGN_IN_HOSTS and path == "/signin":
            self.sign_in_post(host, form)
        elif host in SERVICE_HOSTS and path in ("/photos/loaded", "/windows/shown", "/busy/shown"):
            self.send(204)
        elif host in SERVICE_HOSTS and path == "/library/pass":
            self.send(205 if "idle" in control_words() else 204)
        elif host in SERVICE_HOSTS and path == "/session/renew":
            self.send(204, headers=[("Set-Cookie", c) for c in sign_in_cookies(host)])
        else:
            self.send(404, "not found", "text/plain")

    def service_get(self, host, url):
        path = url.path
        if path == "/":
            self.send(200, document("Home", TOOLBAR + '<main id="home"><h1>Home</h1></main>'))
        elif path == "/photos":
            control = control_words()
            if "start-page-503" in control:
                self.send(503, "The service is unavailable.\n", "text/plain")
            elif "library" in control:
                self.send(200, library_page())
            else:
                signed_in = has_auth_cookie(self.headers.get("Cookie", ""))
                renewal = sign_in_cookies(host) if signed_in and "renew" in control else []
                self.send(200, photos_page(host, signed_in), headers=[("Set-Cookie", c) for c in renewal])
        elif path.startswith("/library/img/") and path.endswith(".png"):
            number = path[len("/library/img/"):-len(".png")]
            if number.isdigit() and int(number) < LIBRARY_SIZE:
                self.send(200, library_image(int(number)), "image/png")
            else:
                self.send(404, "not found", "text/plain")
        elif path == "/windows":
            self.send(200, windows_page(host))
        elif path == "/download":
            self.send(200, "A file from the service.\n", "text/plain",
                      [("Content-Disposition", 'attachment; filename="service-report.txt"')])
        elif path == "/download/broken":
            self.send_broken_download()
        elif path == "/download/odd":
            self.send(200, "A file with an odd name.\n", "text/plain",
                      [("Content-Disposition", "attachment; filename*=UTF-8''" + ODD_DOWNLOAD_NAME)])
        elif path == "/busy":
            self.send(200, BUSY_PAGE)
        elif path == "/video":
            self.send(200, VIDEO_PAGE)
        elif path == "/desk":
            self.send(200, DESK_PAGE)
        elif path == "/desk/event":
            self.send(204)
        elif path == "/desk/photo.png":
            self.send(200, DESK_PHOTO, "image/png")
        elif path in ("/video/time", "/session/renewed"):
            self.send(204)
        elif path.startswith("/media/"):
            self.serve_file(self.media_dir, path[len("/media"):], "video/mp4")
        elif path == "/signin/finish":
            self.finish_sign_in(host)
        else:
            self.send(404, "not found", "text/plain")

    def receive_upload(self):
        """Reads the body as it comes, then logs what arrived: RECEIVED /upload?name=..&size=..&sha256=.."""
        digest = hashlib.sha256()
        size = 0
        remaining = int(self.headers.get("Content-Length") or 0)
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            size += len(chunk)
            remaining -= len(chunk)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        received = urllib.parse.urlencode({"via": query.get("via", [""])[0],
                                           "name": query.get("name", [""])[0],
                                           "size": size, "sha256": digest.hexdigest()})
        with self.log_lock:
            self.log_file.write(json.dumps({"host": self.host(), "method": "RECEIVED",
                                            "path": "/upload?" + received, "cookie": "",
                                            "time": time.time()}) + "\n")
            self.log_file.flush()
        self.send(204)

    def send_broken_download(self):
        """A download whose transfer breaks: far fewer bytes than announced, then the connection ends."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="broken-report.txt"')
        self.send_header("Content-Length", "1048576")
        self.end_headers()
        self.wfile.write(b"the start of a report that never ends")
        self.wfile.flush()
        self.close_connection = True
        self.request.shutdown(2)

    def sign_in_get(self, host, url):
        if url.path != "/signin":
            self.send(404, "not found", "text/plain")
            return
        # The form replaces the top page, as the service's own sign-in does once done.
        form = (f'<form id="sign-in-form" method="post" action="https://{host}/signin" target="_top">'
                '<input id="account" name="account" value="someone@example.com">'
                '<input id="password" name="password" type="password" value="secret">'
                '<button id="sign-in" type="submit">Sign in</button></form>')
        self.send(200, document("Sign in", form))

    def sign_in_post(self, host, form):
        # The sign-in host cannot set the service's cookies itself: it sends the
        # browser to the service, which does, then on to its bare root.
        self.redirect(f"https://{service_host_for(host)}/signin/finish")

    def finish_sign_in(self, host):
        self.redirect(f"https://{host}/", sign_in_cookies(host))

    def release_get(self, url):
        # /status/<code> answers with that status and no body; /redirect?to=<url>
        # sends the client there; /hold/<path> serves <path> only once <path>.go
        # exists (a download in progress for as long as a test needs); anything
        # else is a file of the releases folder.
        query = urllib.parse.parse_qs(url.query)
        status = re.fullmatch(r"/status/(\d{3})", url.path)
        held = re.fullmatch(r"/hold(/.+)", url.path)
        if held and self.releases_dir:
            go = os.path.join(self.releases_dir, urllib.parse.unquote(held.group(1)).lstrip("/") + ".go")
            for _ in range(600):
                if os.path.exists(go):
                    break
                time.sleep(0.1)
            self.serve_file(self.releases_dir, held.group(1), "application/octet-stream")
        elif status:
            self.send(int(status.group(1)), b"", "text/plain")
        elif url.path == "/redirect" and query.get("to"):
            self.send(302, b"", headers=[("Location", query["to"][0])])
        else:
            self.serve_file(self.releases_dir, url.path, "application/octet-stream")

    def serve_file(self, folder, path, content_type):
        if not folder:
            self.send(404, "no folder", "text/plain")
            return
        name = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(folder, name))
        if not full.startswith(os.path.realpath(folder) + os.sep) or not os.path.isfile(full):
            self.send(404, "not found", "text/plain")
            return
        with open(full, "rb") as f:
            data = f.read()
        # Media players ask for byte ranges.
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if match and (match.group(1) or match.group(2)):
            if match.group(1):
                start = int(match.group(1))
                end = int(match.group(2)) if match.group(2) else len(data) - 1
            else:
                start, end = max(0, len(data) - int(match.group(2))), len(data) - 1
            end = min(end, len(data) - 1)
            if start > end:
                self.send(416, b"", headers=[("Content-Range", f"bytes */{len(data)}")])
                return
            self.send(206, data[start:end + 1], content_type,
                      [("Content-Range", f"bytes {start}-{end}/{len(data)}"), ("Accept-Ranges", "bytes")])
            return
        self.send(200, data, content_type, [("Accept-Ranges", "bytes")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        # The handshake happens in the request's own thread, so a stalled
        # client cannot hold up the others.
        self.socket = context.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        sys.stderr.write(f"service: {client_address[0]}: {type(error).__name__}: {error}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--media")
    parser.add_argument("--releases")
    parser.add_argument("--control")
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--untrusted-key")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.untrusted_cert:
        untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        untrusted.load_cert_chain(args.untrusted_cert, args.untrusted_key)

        def pick_certificate(connection, server_name, _context):
            if "untrusted" in control_words():
                connection.context = untrusted
        context.sni_callback = pick_certificate
    Handler.log_file = open(args.log, "a", encoding="utf-8")
    Handler.media_dir = args.media
    Handler.releases_dir = args.releases
    Handler.control_file = args.control
    server = Server(("127.0.0.1", args.port), context)
    with open(args.ready, "w", encoding="utf-8") as ready:
        ready.write(f"{os.getpid()}\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
