#!/usr/bin/env bash
# The schema checker as a server author runs it: files and standard input,
# both directions, the verdict lines and the exit status.
set -u
check=$1
schema=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect NAME WANTED_STATUS WANTED_OUTPUT ACTUAL_STATUS ACTUAL_OUTPUT
  if [[ "$4" != "$2" || "$5" != "$3" ]]; then
    echo "FAIL $1: status $4 (wanted $2), output:"; echo "$5"; echo "wanted:"; echo "$3"
    failures=$((failures + 1))
  fi
}

echo '{"type": "speak", "text": "hi"}' > "$work/good.json"
echo '{"type": "menu", "items": ["a", {"text": 5}]}' > "$work/bad.json"

out=$("$check" --direction server_to_client "$schema" "$work/good.json"); expect files-valid 0 "valid" $? "$out"
out=$("$check" --direction server_to_client "$schema" "$work/good.json" "$work/bad.json")
expect files-invalid 1 $'valid\ninvalid: expected string, found integer (at "/items/1/text")' $? "$out"
out=$(printf '%s\n' '{"type": "ping"}' '' '{"type": "chat", "convo": "x", "message": "m", "language": "en"}' 'nope' |
      "$check" --direction client_to_server "$schema")
status=$?
expect stdin 1 "valid"$'\n'"invalid: \"x\" is not one of the allowed values (at \"/convo\")"$'\n'"$(echo 'nope' | "$check" --direction client_to_server "$schema" | head -1)" $status "$out"
echo '{"type": "object", "frobnicate": 1}' > "$work/unknown.json"
"$check" "$work/unknown.json" < /dev/null > /dev/null 2> "$work/err"; status=$?
expect unknown-keyword 2 "" $status ""
grep -q '"frobnicate" is not supported' "$work/err" || { echo "FAIL unknown-keyword message: $(cat "$work/err")"; failures=$((failures + 1)); }
"$check" --direction sideways "$schema" < /dev/null > /dev/null 2>&1; expect usage 2 "" $? ""
exit $((failures > 0))
