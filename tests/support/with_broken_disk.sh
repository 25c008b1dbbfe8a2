#!/bin/sh
# Usage: with_broken_disk.sh read-only|full PROGRAM [ARGS...]
# Runs PROGRAM in a mount namespace of its own (root: root ignores file
# modes, so only a mount makes a disk refuse a write for it) with
#   TARVOSS_TEST_DISK        read-only or full
#   TARVOSS_TEST_SETUP_DIR   a folder the test fills first (writable)
#   TARVOSS_TEST_BROKEN_DIR  the same folder as the program must fail on it:
#                            a read-only bind mount of it, or (full) the
#                            folder itself, a 256 KiB tmpfs the test fills up
# Nothing outside the namespace sees the mounts; they end with PROGRAM.
set -eu
kind=$1; shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvoss-disk.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/setup" "$scratch/broken"
# The inner shell runs in the new namespace; mounts made there vanish with it.
unshare --mount --propagation private sh -eu -c '
  kind=$1 scratch=$2; shift 2
  case "$kind" in
    read-only)
      mount --bind "$scratch/setup" "$scratch/broken"
      mount -o remount,bind,ro "$scratch/broken"
      broken="$scratch/broken" ;;
    full)
      mount -t tmpfs -o size=256k,mode=0700 tmpfs "$scratch/setup"
      broken="$scratch/setup" ;;
    *) echo "unknown disk kind: $kind" >&2; exit 2 ;;
  esac
  TARVOSS_TEST_DISK=$kind TARVOSS_TEST_SETUP_DIR="$scratch/setup" TARVOSS_TEST_BROKEN_DIR=$broken "$@"
' sh "$kind" "$scratch" "$@"
