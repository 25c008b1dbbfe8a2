#!/usr/bin/python3
"""The client in the desktop's language, as a screen reader user hears it.

Starts the real client with LANG=de_DE.UTF-8 (Orca and the speech daemon as
the keyboard session starts them) and checks, through Orca's speech and the
accessibility bus, that the login dialog and the options dialog it opens are
heard in German: their titles, the focused control's name, and the menu
entry between them, all reached with the German mnemonics.

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus).
Usage: translated_dialogs_orca.py --client BIN --server BIN
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_session as ks  # noqa: E402
from keyboard_session import Atspi, Failure, Gdk, press  # noqa: E402
from options_dialog_atspi import chord, heard_in_order  # noqa: E402


class GermanSession(ks.Session):
    """The keyboard session with the client (only) in a German desktop session."""

    def start(self):
        self.misses = []
        self.start_desktop()
        self.server = self.start_server()
        saved = {name: os.environ.get(name) for name in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        try:
            for name in saved:
                os.environ.pop(name, None)
            os.environ["LANG"] = "de_DE.UTF-8"
            self.start_client()
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value


def run(session):
    started = time.time()
    login = session.window("Tarvoss-Anmeldung")
    session.focus_is(login, lambda f: ks.name(f) == "Server hinzufügen", "Server hinzufügen")
    heard_in_order(session, ["Tarvoss-Anmeldung", "Server hinzufügen"], "the login dialog in German", started)
    # Erweitert (Alt+E), then the menu's last entry, "Standard-Optionsprofil".
    chord(Gdk.KEY_Alt_L, Gdk.KEY_e)
    ks.wait_until(lambda: any(ks.role(n) == "menu item" and ks.name(n) == "Standard-Optionsprofil"
                              and ks.has(n, Atspi.StateType.SHOWING)
                              for w in ks.children(session.app) if w is not None for n in ks.descendants(w)),
                  "the menu Erweitert")
    press(Gdk.KEY_Up)
    opened = time.time()
    press(Gdk.KEY_Return)
    dialog = session.window("Client-Optionsprofil")
    heard_in_order(session, ["Client-Optionsprofil", "Musiklautstärke", "20"],
                   "the options dialog's title, then the focused volume, in German", opened)
    ks.check_named(dialog, "the options dialog in German")
    press(Gdk.KEY_Escape)  # Fertig
    ks.wait_until(lambda: ks.showing_window(session.app, "Client-Optionsprofil") is None, "the dialog to close")
    if session.misses:
        raise Failure("; ".join(session.misses))


def main():
    args = ks.session_arguments()
    with tempfile.TemporaryDirectory(prefix="tarvoss-german-") as scratch:
        session = GermanSession(args, scratch)
        try:
            session.start()
            run(session)
        except Failure as failure:
            ks.print_failure(session, scratch, failure)
            return 1
        finally:
            session.stop()
    print("the login and options dialogs heard in German")
    return 0


if __name__ == "__main__":
    sys.exit(main())
