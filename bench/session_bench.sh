#!/usr/bin/env bash
# Runs bench/session_bench (the real client, end to end) in a throw-away
# desktop session like the tests': Xvfb, a private D-Bus session with an
# unlocked keyring and the accessibility bus, and a listener on that bus as a
# screen reader would have. Build first (cmake --build build --target tarvoss
# session_bench). Usage: bench/session_bench.sh [--client BIN] [session_bench options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVOSS_BUILD_DIR:-$root/build}
if [[ "${1:-}" != --inside ]]; then
  scratch=$(mktemp -d /tmp/tarvoss-bench.XXXXXX)
  xvfb_pid=""
  cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
  }
  trap cleanup EXIT
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  exec 3> "$scratch/display"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$scratch/display")"
  export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=0 GTK_A11Y=atspi
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
  dbus-run-session -- bash "$0" --inside "$@"
  exit
fi
shift
eval "$(echo -n PASS | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
listener_log=$(mktemp)
/usr/bin/python3 "$root/bench/a11y_listener.py" >"$listener_log" 2>&1 &
listener=$!
for _ in $(seq 100); do grep -q listening "$listener_log" && break; sleep 0.1; done
status=0
client="$build/src/tarvoss"
if [[ "${1:-}" == --client ]]; then client=$2; shift 2; fi
"$build/bench/session_bench" --client "$client" "$@" || status=$?
kill "$listener"; wait "$listener" 2>/dev/null || true
echo "accessibility events the listener received:"
tail -n +2 "$listener_log"
rm -f "$listener_log"
# The keyring daemon is ours: dbus-run-session ends its session with us.
exit $status
