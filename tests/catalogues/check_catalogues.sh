#!/usr/bin/env bash
# The catalogues in po/ against the sources, with gettext's own tools:
#   - every source that marks texts is in po/POTFILES, and po/lumenbox.pot
#     is what po/update-pot.sh extracts now (no text added or changed unseen);
#   - each language of po/LINGUAS passes msgfmt --check and translates every
#     text of the template, none fuzzy (msgcmp);
#   - each translation keeps the {name} parts its English text fills in.
#
#   check_catalogues.sh SOURCE_DIR
set -euo pipefail

root=$1
po=$root/po
work=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-catalogues.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "catalogues: $*" >&2; status=1; }

cd "$root"
# Sources that mark a text: _("…"), N_("…") or ngettext("…".
grep -rlE '(^|[^A-Za-z0-9_])(_|N_|ngettext)\("' --include='*.cpp' framework traybase webhost app |
  grep -v '^framework/i18n' | sort >"$work/marking"
sort "$po/POTFILES" >"$work/listed"
while read -r file; do fail "$file marks texts but is not in po/POTFILES"; done \
  < <(comm -23 "$work/marking" "$work/listed")
while read -r file; do fail "po/POTFILES names $file, which marks no text"; done \
  < <(comm -13 "$work/marking" "$work/listed")

"$po/update-pot.sh" "$work/fresh.pot"
if ! diff -u "$po/lumenbox.pot" "$work/fresh.pot" >"$work/pot.diff"; then
  cat "$work/pot.diff" >&2
  fail "po/lumenbox.pot is not what the sources say: run po/update-pot.sh and msgmerge"
fi

while read -r language; do
  [ -n "$language" ] || continue
  catalogue=$po/$language.po
  [ -f "$catalogue" ] || { fail "no $catalogue"; continue; }
  msgfmt --check --statistics -o /dev/null "$catalogue" 2>"$work/stats" || fail "msgfmt --check: $language.po"
  grep -qE 'fuzzy|untranslated' "$work/stats" && fail "$language.po: $(cat "$work/stats")"
  msgcmp "$catalogue" "$work/fresh.pot" 2>"$work/cmp" || { cat "$work/cmp" >&2; fail "$language.po lacks texts"; }
  # Each {part} of a text is in its translation too.
  msgexec -i "$catalogue" sh -c '
    id=$(printf %s "$MSGEXEC_MSGID" | grep -o "{[a-z_]*}" | sort | tr -d "\n")
    tr=$(cat | grep -o "{[a-z_]*}" | sort | tr -d "\n")
    [ -z "$MSGEXEC_MSGID" ] || [ "$id" = "$tr" ] || echo "$MSGEXEC_MSGID"
  ' >"$work/parts"
  while read -r text; do [ -z "$text" ] || fail "$language.po: the translation of \"$text\" loses a {part}"; done \
    <"$work/parts"
done <"$po/LINGUAS"
exit "$status"
