#!/usr/bin/env bash
# The catalogs against the sources: every text the sources mark for
# translation is in po/tarvoss.pot and translated in each po/*.po, with the
# same placeholders; a catalog that lacks a text or changes a placeholder
# fails. The check itself is checked first: a catalog spoiled in each of
# those ways must fail it.
# Usage: catalog_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fresh="$work/fresh.pot"
bash "$root/po/make-pot" "$fresh" || { echo "FAIL: xgettext could not read the sources"; exit 1; }

msgids() {  # the msgids of a catalog, one a line, sorted
  msgcat --no-wrap --sort-output "$1" 2>/dev/null | grep -E '^msgid(_plural)? ' | sort
}

# check_catalog PO: 0 when PO translates every text of the sources with the
# same placeholders. The sources' flags (c-format) are merged in first, so a
# catalog cannot escape the placeholder check by losing its flags.
check_catalog() {
  local po=$1 merged="$work/merged.po" problems=0
  if ! msgcmp "$po" "$fresh" >"$work/cmp.log" 2>&1; then
    sed 's/^/    /' "$work/cmp.log"
    problems=1
  fi
  msgmerge --quiet --no-fuzzy-matching --no-wrap -o "$merged" "$po" "$fresh" 2>"$work/merge.log" || problems=1
  if ! msgfmt --check --check-format -o /dev/null "$merged" >"$work/fmt.log" 2>&1; then
    sed 's/^/    /' "$work/fmt.log"
    problems=1
  fi
  return "$problems"
}

result() {  # result NAME EXPECTED(pass|fail) ACTUAL_RC
  local name=$1 expected=$2 rc=$3
  if { [[ $expected == pass ]] && ((rc == 0)); } || { [[ $expected == fail ]] && ((rc != 0)); }; then
    echo "ok: $name"
    passes=$((passes + 1))
  else
    echo "FAIL: $name (expected the catalog check to $expected)"
    failures=$((failures + 1))
  fi
}

# The template in the tree is the sources' own.
if diff <(msgids "$root/po/tarvoss.pot") <(msgids "$fresh") >"$work/pot.diff"; then
  result "po/tarvoss.pot holds the sources' texts" pass 0
else
  echo "    po/tarvoss.pot is out of date (cmake --build build --target tarvoss_pot):"
  sed 's/^/    /' "$work/pot.diff" | head -20
  result "po/tarvoss.pot holds the sources' texts" pass 1
fi

mapfile -t catalogs < <(ls "$root"/po/*.po)
((${#catalogs[@]} >= 2)) || result "German and Spanish catalogs exist" pass 1
for po in "${catalogs[@]}"; do
  check_catalog "$po" >"$work/out.log" 2>&1
  rc=$?
  cat "$work/out.log"
  result "$(basename "$po") is complete and keeps the placeholders" pass "$rc"
done

# The check fails on spoiled catalogs (spoiled copies of the first one).
first=${catalogs[0]}
spoil() {  # spoil NAME SED-EXPRESSION: the catalog changed by the expression
  local copy="$work/spoiled.po"
  sed -E "$2" "$first" >"$copy"
  if cmp -s "$copy" "$first"; then
    result "$1 (the spoiling changed nothing)" pass 1
    return
  fi
  check_catalog "$copy" >/dev/null 2>&1
  result "$1" fail $?
}
# A text left untranslated.
spoil "a catalog missing a translation fails" '/^msgid "Connecting to %s\.\.\."$/{n;s/^msgstr ".*"$/msgstr ""/}'
# A placeholder dropped from a translation.
spoil "a translation that drops a placeholder fails" '/^msgid "Connecting to %s\.\.\."$/{n;s/%s//}'
# A placeholder of another kind.
spoil "a translation with a different placeholder fails" '/^msgid "Connecting to %s\.\.\."$/{n;s/%s/%d/}'
# One placeholder too many.
spoil "a translation with an extra placeholder fails" '/^msgid "Connecting to %s\.\.\."$/{n;s/%s/%s %s/}'
# A text of the sources the catalog does not have at all.
spoil "a catalog without a text of the sources fails" '/^msgid "Connection lost!"$/{N;s/^msgid "Connection lost!"\nmsgstr ".*"$/msgid "Connection lost (old text)!"\nmsgstr "x"/}'

echo "$passes passed, $failures failed"
((failures == 0))
