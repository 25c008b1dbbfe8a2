#!/usr/bin/env bash
# The scripts' own behaviour where it went wrong before: an EXIT trap that
# stops a helper process must still clean up and keep the script's exit
# status; scripts/demo without its argument says how to call it; without root
# or sudo, installing packages names what to install instead of calling sudo.
# Usage: scripts_test.sh SOURCE_FOLDER
set -uo pipefail
root=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvoss-scripts-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# An EXIT trap under set -e stopping a helper that SIGTERM kills (status 143)
# or that is already gone, with the script ending in each way.
cat >"$scratch/trap.sh" <<'SCRIPT'
set -euo pipefail
source "$1/scripts/processes.sh"
folder=$2 status=$3 helper=$4
mkdir -p "$folder"
pid=""
cleanup() { stop_process "$pid"; rm -rf "$folder"; }
trap cleanup EXIT
case "$helper" in
  running) sleep 60 & pid=$! ;;
  gone) true & pid=$!; wait "$pid" ;;
  none) ;;
esac
exit "$status"
SCRIPT
for helper in running gone none; do
  for status in 0 3; do
    folder="$scratch/trap-$helper-$status"
    bash "$scratch/trap.sh" "$root" "$folder" "$status" "$helper" 2>"$scratch/trap.err"
    got=$?
    [[ $got -eq $status ]] || fail "helper $helper, exit $status: the script ended with $got: $(cat "$scratch/trap.err")"
    [[ ! -e "$folder" ]] || fail "helper $helper, exit $status: the trap left its folder behind"
  done
done

# scripts/demo without the build folder.
bash "$root/scripts/demo" >"$scratch/demo.out" 2>&1
got=$?
[[ $got -eq 2 ]] || fail "scripts/demo without arguments ended with $got"
grep -q "^Usage: scripts/demo BUILD_FOLDER" "$scratch/demo.out" || fail "scripts/demo gave no usage: $(cat "$scratch/demo.out")"

# Installing without root and without sudo: a user with id 1000, nothing
# installed yet, and no sudo (nor apt-get) on the PATH.
bin="$scratch/bin"
mkdir -p "$bin"
for tool in cat grep dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
chmod +x "$bin/id" "$bin/dpkg-query"
for mode in --client all; do
  args=(); [[ $mode == all ]] || args=("$mode")
  PATH="$bin" /bin/bash "$root/scripts/install-packages" "${args[@]}" >"$scratch/install.out" 2>&1
  got=$?
  out=$(cat "$scratch/install.out")
  [[ $got -eq 1 ]] || fail "install-packages $mode without sudo ended with $got: $out"
  [[ "$out" == *"apt-get install --no-install-recommends "*libwxgtk3.2-dev* ]] ||
    fail "install-packages $mode does not say what to install: $out"
  [[ "$out" != *"command not found"* ]] || fail "install-packages $mode ran a missing command: $out"
  if [[ $mode == --client ]]; then
    [[ "$out" != *libgtest-dev* ]] || fail "install-packages --client asks for the tests' packages: $out"
  else
    [[ "$out" == *libgtest-dev* ]] || fail "install-packages without --client leaves out the tests' packages: $out"
  fi
done

((failures == 0)) || exit 1
echo "scripts test passed"
