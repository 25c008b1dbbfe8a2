#!/usr/bin/env bash
# The schema checker as a server author runs it: files and standard input,
# both directions, the verdict lines and the exit status, and the checks it
# shares with the client (the authorize rule, the nesting limit).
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
expect_error() {  # expect_error NAME TEXT_IN_STANDARD_ERROR
  grep -qF -- "$2" "$work/err" || { echo "FAIL $1: standard error was: $(cat "$work/err")"; failures=$((failures + 1)); }
}

echo '{"type": "speak", "text": "hi"}' > "$work/good.json"
echo '{"type": "menu", "items": ["a", {"text": 5}]}' > "$work/bad.json"

out=$("$check" --direction server_to_client "$schema" "$work/good.json"); expect files-valid 0 "valid" $? "$out"
out=$("$check" --direction server_to_client "$schema" "$work/good.json" "$work/bad.json")
expect files-invalid 1 $'valid\ninvalid: expected string or null, found integer (at "/items/1/text")' $? "$out"

# One JSON instance per line; blank lines are skipped.
deep=$(printf '%.0s[' {1..513})1$(printf '%.0s]' {1..513})
out=$(printf '%s\n' '{"type": "ping"}' '' '{"type": "chat", "convo": "x", "message": "m", "language": "en"}' 'nope' \
        '{"type": "authorize", "username": "a", "major": 11, "minor": 0, "patch": 0, "client_type": "Desktop", "platform": "Linux", "password": ""}' \
        "{\"type\": \"ping\", \"extra\": $deep}" |
      "$check" --direction client_to_server "$schema")
expect stdin 1 'valid
invalid: "x" is not one of the allowed values (at "/convo")
invalid: not JSON: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: '"'"'no'"'"'
invalid: authorize requires password or session_token
invalid: nested more than 512 levels deep (the client ends the connection)' $? "$out"

# A plain schema without --direction; unknown keywords are ignored.
echo '{"type": "object", "frobnicate": 1, "required": ["a"]}' > "$work/plain.json"
out=$(printf '%s\n' '{"a": 1}' '{}' | "$check" "$work/plain.json")
expect plain-schema 1 $'valid\ninvalid: missing required property "a" (at "")' $? "$out"

# The packet schema file without --direction names the option.
"$check" "$schema" < /dev/null > /dev/null 2> "$work/err"; expect no-direction 2 "" $? ""
expect_error no-direction-message "choose one with --direction server_to_client or --direction client_to_server"

# What the validator cannot apply is refused, quickly, with the reason.
echo '{"pattern": "^(a)\\1$"}' > "$work/backref.json"
"$check" "$work/backref.json" < /dev/null > /dev/null 2> "$work/err"; expect backreference 2 "" $? ""
expect_error backreference-message 'is not supported: invalid escape sequence: \1'
printf '%.0s{"not": ' {1..20000} > "$work/deep.json"; echo -n true >> "$work/deep.json"; printf '%.0s}' {1..20000} >> "$work/deep.json"
"$check" "$work/deep.json" < /dev/null > /dev/null 2> "$work/err"; expect deep-schema 2 "" $? ""
expect_error deep-schema-message "The schema nests more than 512 levels deep"

"$check" --direction sideways "$schema" < /dev/null > /dev/null 2>&1; expect usage 2 "" $? ""
exit $((failures > 0))
