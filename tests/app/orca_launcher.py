#!/usr/bin/python3
"""Starts Debian's Orca for a test: its own settings folder, its debug log in a
file, speech through SPEECHD_ADDRESS. /usr/bin/orca would refuse to start
while any other Orca of this user runs (on any display), and its --replace
would kill them all, a developer's own screen reader included; so we start
Orca's entry point directly. Usage: orca_launcher.py PREFS_DIR DEBUG_LOG [braille]
(with "braille", Orca writes each braille line in its debug log, no display needed)"""
import sys

sys.prefix = "/usr"
from orca import debug  # noqa: E402


def main():
    prefs, log = sys.argv[1], sys.argv[2]
    debug.debugLevel = debug.LEVEL_INFO
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(log, "w", buffering=1)
    from orca import orca
    manager = orca.getSettingsManager()
    # No braille display or sound card here: speech is what we listen to,
    # and braille, when asked for, is read from the debug log.
    braille = len(sys.argv) > 3 and sys.argv[3] == "braille"
    manager.activate(prefs, {"enableBraille": braille, "enableSound": False})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
