# Sourced by the scripts that start helper processes and stop them in their
# EXIT trap.
#
# stop_process PID: ends a process this script started (SIGTERM) and reaps
# it. It never fails: a process that ends with a non-zero status (as one that
# SIGTERM kills does) or is already gone must not stop an EXIT trap under
# `set -e` before its next step, nor replace the script's own exit status.
stop_process() {
  [[ -n "${1:-}" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
