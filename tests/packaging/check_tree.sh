# shellcheck shell=bash
# Shell helpers for the packaging tests (sourced): failures and the checks an
# installed tree must pass wherever it was installed.

id=com.lumenbox.desktop.photos.companion
# The languages the program ships catalogues for (po/LINGUAS).
languages="de es fr"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the test: status 1 if anything failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The width and height of a PNG file, from its header.
png_size() {
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not-a-png")' "$1"
}

# The value of `key` in the [Desktop Entry] group of a desktop file.
entry_value() {
  sed -n "s/^$2=//p" "$1" | head -n 1
}

# Checks the freedesktop layout under `prefix` (such as /usr, or a tarball's
# top folder): every file is there, and the validators accept the entry and
# the metainfo.
check_tree() {
  local prefix=$1 version=$2
  local file
  for file in bin/lumenbox share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
      share/icons/hicolor/scalable/apps/$id.svg share/man/man1/lumenbox.1.gz \
      share/doc/lumenbox/copyright share/doc/lumenbox/changelog.gz; do
    [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
  done
  [ -x "$prefix/bin/lumenbox" ] || fail "$prefix/bin/lumenbox is not executable"
  local size
  for size in 32x32 128x128 256x256; do
    file=$prefix/share/icons/hicolor/$size/apps/$id.png
    if [ -f "$file" ]; then
      [ "$(png_size "$file")" = "$size" ] || fail "$file is $(png_size "$file"), not $size"
    else
      fail "$file is missing"
    fi
  done

  # The catalogues, and the entry and the metainfo in each language.
  local language catalogue
  for language in $languages; do
    catalogue=$prefix/share/locale/$language/LC_MESSAGES/lumenbox.mo
    if [ -f "$catalogue" ]; then
      [[ "$(msgunfmt "$catalogue" 2>/dev/null)" == *'msgid "Quit"'* ]] || fail "$catalogue has no tray menu texts"
    else
      fail "$catalogue is missing"
    fi
  done

  local entry=$prefix/share/applications/$id.desktop
  if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    [ "$(entry_value "$entry" Name)" = Lumenbox ] || fail "the entry's Name is not Lumenbox"
    [ "$(entry_value "$entry" Icon)" = "$id" ] || fail "the entry's Icon is not $id"
    for language in $languages; do
      [ -n "$(entry_value "$entry" "Comment\\[$language\\]")" ] || fail "the entry has no Comment[$language]"
    done
  fi
  local metainfo=$prefix/share/metainfo/$id.metainfo.xml
  if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects $metainfo"
    for language in $languages; do
      grep -q "<summary xml:lang=\"$language\">" "$metainfo" || fail "the metainfo has no summary in $language"
    done
    python3 - "$metainfo" "$id" "$version" <<'PY' || fail "the metainfo does not say what it should"
import sys, xml.etree.ElementTree as ET
path, app_id, version = sys.argv[1:]
root = ET.parse(path).getroot()
problems = []
def need(condition, what):
    if not condition: problems.append(what)
need(root.findtext("id") == app_id, "id is the identifier")
need(root.find("launchable[@type='desktop-id']") is not None
     and root.findtext("launchable[@type='desktop-id']") == app_id + ".desktop", "launchable names the entry")
releases = [r.get("version") for r in root.iter("release")]
need(releases[:1] == [version], "the newest release is " + version)
need("2.0.7" in releases, "2.0.7 is among the releases")
need(root.find("content_rating[@type='oars-1.1']") is not None, "an OARS 1.1 content rating")
shots = root.findall("screenshots/screenshot")
need(len(shots) > 0 and all(s.findtext("caption") for s in shots), "screenshots with captions")
for p in problems: print("metainfo: missing", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
  fi
  if [ -f "$prefix/share/man/man1/lumenbox.1.gz" ]; then
    local warnings
    warnings=$(zcat "$prefix/share/man/man1/lumenbox.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "the manual page has troff warnings: $warnings"
  fi
}
