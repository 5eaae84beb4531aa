#!/usr/bin/env bash
# Extracts every text the program shows into the template the catalogues
# follow: the C++ sources named in POTFILES, the desktop entry and the
# AppStream metainfo.
#
#   po/update-pot.sh [OUTPUT]     (po/lumenbox.pot when not given)
#
# After it, bring the catalogues up to date with
#   for l in $(cat po/LINGUAS); do msgmerge --update --backup=none po/$l.po po/lumenbox.pot; done
set -euo pipefail

po=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$po")
out=${1:-$po/lumenbox.pot}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-pot.XXXXXX")
trap 'rm -rf "$work"' EXIT

common=(--from-code=UTF-8 --no-location --sort-output --package-name=lumenbox
        --msgid-bugs-address=releases@lumenbox.app -D "$root")
xgettext "${common[@]}" --language=C++ --keyword=_ --keyword=N_ --keyword=ngettext:1,2 \
  --add-comments=TRANSLATORS: -f "$po/POTFILES" -o "$work/code.pot"
xgettext "${common[@]}" --language=Desktop \
  -o "$work/desktop.pot" packaging/com.lumenbox.desktop.photos.companion.desktop
xgettext "${common[@]}" --its=/usr/share/gettext/its/metainfo.its \
  -o "$work/metainfo.pot" packaging/com.lumenbox.desktop.photos.companion.metainfo.xml.in
# No creation date: the template changes only when a text does.
msgcat --sort-output "$work/code.pot" "$work/desktop.pot" "$work/metainfo.pot" |
  sed '/^"POT-Creation-Date:/d' >"$out"
