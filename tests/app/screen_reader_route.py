#!/usr/bin/python3
"""The game's lines on the player's braille display: every line the client
speaks goes through the running screen reader.

Starts Debian's speech-dispatcher (its voice writes down what it says and
when), Orca 43 with braille on (without a display it writes each braille line
it would show in its debug log, "BRAILLE LINE:") and the real client, logs in
by keyboard, and then has the test server say ten lines in a burst:

- with the main window focused, and again with another application's window
  focused: each line is on braille and is said exactly once, to its end, in
  order;
- an interrupting announcement (the mute key, F4) still cuts the line under
  way;
- the Interface option "Speak directly through speech dispatcher" sends the
  lines straight to speech-dispatcher: said, and never on braille.

It prints the speech onset of a server line (from the server's send to the
voice's first sound) through the screen reader and by the direct path.

Runs inside the test session. Usage: screen_reader_route.py --client BIN --server BIN
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_session as ks  # noqa: E402
from keyboard_session import Atspi, Failure, Gdk, press  # noqa: E402
from options_dialog_atspi import chord, selected_page  # noqa: E402

OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Notes")
entry = Gtk.Entry()
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class BrailleSession(ks.Session):
    def start_desktop(self):
        self.window_manager = ks.start_window_manager()
        self.speech = ks.Speech(os.path.join(self.scratch, "speech"))
        self.orca = ks.start_orca(self.scratch, self.speech, braille=True)
        self.other = None

    def braille_lines(self):
        try:
            with open(os.path.join(self.scratch, "orca-debug.log"), encoding="utf-8", errors="replace") as log:
                return [l for l in log.read().splitlines() if "BRAILLE LINE:" in l]
        except FileNotFoundError:
            return []

    def begun(self, text, since):
        """How often the voice began to say `text` (said to its end or not)."""
        return sum(1 for kind, t, said in self.speech.events() if kind == "begin" and t >= since and said == text)

    def stop(self):
        ks.stop_group(self.other)
        super().stop()


def on_braille(session, text):
    return any(text in line for line in session.braille_lines())


def burst(session, label):
    """Ten server lines in a burst; each is on braille and said once, whole, in order."""
    lines = ["Line %d of ten, %s." % (n, label) for n in range(1, 11)]
    since = time.time()
    for line in lines:
        session.server.order("say " + line)
    ks.wait_until(lambda: all(text in [t for _, t in session.speech.said(since)] for text in lines),
                  "the ten lines (%s) said to their end" % label, deadline=60)
    said = [t for _, t in session.speech.said(since) if t in lines]
    if said != lines:
        raise Failure("%s: the lines were said as %r" % (label, said))
    twice = [t for t in lines if session.begun(t, since) != 1]
    if twice:
        raise Failure("%s: said more than once: %r" % (label, twice))
    # Orca writes its braille line before it speaks, so they are all there by now.
    missing = [t for t in lines if not on_braille(session, t)]
    if missing:
        raise Failure("%s: not on braille: %r" % (label, missing))


def onsets(session, label, count=5):
    """Seconds from the server's send of a line to the voice's start on it, the voice idle before each."""
    found = []
    for n in range(count):
        text = "Onset %d, %s." % (n, label)
        ks.wait_until(lambda: voice_idle(session), "the voice to fall silent")
        sent = time.time()
        session.server.order("say " + text)
        session.spoken(text, since=sent)
        begin = next(t for kind, t, said in session.speech.events() if kind == "begin" and said == text and t >= sent)
        found.append(begin - sent)
    return found


def voice_idle(session):
    """Every text the voice began has ended (or was cut: a newer one began after it)."""
    events = session.speech.events()
    return not events or events[-1][0] == "end" or events[-1][1] < time.time() - 3


def interrupted_by_review_key(session, main):
    """F4 (mute the buffer) answers at once and cuts the server's line under way."""
    long_line = "A long line that the mute key cuts off long before its end, " * 3
    long_line = long_line.strip()
    since = time.time()
    session.server.order("say " + long_line)
    ks.wait_until(lambda: session.begun(long_line, since) == 1, "the long line to begin")
    press(Gdk.KEY_F4)
    session.spoken("Buffer all muted.", since=since)
    if long_line in [t for _, t in session.speech.said(since)]:
        raise Failure("the mute key did not cut the line under way")
    press(Gdk.KEY_F4)
    session.spoken("Buffer all unmuted.", since=since)


def choose_direct_speech(session):
    """The server opens the client options; the Interface option is ticked and saved with Alt+S."""
    session.server.order("options")
    dialog = session.window("Client Options Profile")
    session.focus_is(dialog, lambda f: True, "the options dialog")
    for _ in range(2):
        chord(Gdk.KEY_Control_L, Gdk.KEY_Tab)
    ks.wait_until(lambda: selected_page(dialog) == "Interface", "the Interface page")
    box = ks.find(dialog, lambda n: ks.role(n) == "check box" and "Speech Dispatcher" in ks.name(n)
                  and ks.has(n, Atspi.StateType.SHOWING), "the direct speech check box")
    box.get_action_iface().do_action(0)
    ks.wait_until(lambda: ks.has(box, Atspi.StateType.CHECKED), "the check box ticked")
    chord(Gdk.KEY_Alt_L, Gdk.KEY_s)
    session.message_box("settings saved successfully")
    press(Gdk.KEY_Return)
    ks.wait_until(lambda: any(o.get("interface", {}).get("speak_directly_to_speech_dispatcher") is True
                              for o in read_profiles(session).get("server_options", {}).values()),
                  "the option saved")
    session.focus_is(dialog, lambda f: True, "the options dialog again")
    press(Gdk.KEY_Escape)
    ks.wait_until(lambda: ks.showing_window(session.app, "Client Options Profile") is None, "the dialog to close")


def read_profiles(session):
    import json
    try:
        with open(os.path.join(session.home, ".tarvoss", "option_profiles.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def run(session, report):
    logged_in = ks.add_account_and_log_in(session, report)
    main = session.window("Tarvoss 11")
    session.focus_is(main, lambda f: ks.name(f) == "Play a game", "the first menu row")
    session.speech.heard(lambda t: "Tarvoss 11" in t, "the main window's title", since=logged_in)
    session.spoken("Welcome to the test server, alice.")
    # Said while the main window was still hidden (before its first menu): on braille too, once it showed.
    for line in ("Connected to ws://127.0.0.1:%d as alice (server test)" % session.port,
                 "Welcome to the test server, alice."):
        ks.wait_until(lambda line=line: on_braille(session, line), "%r on braille" % line)
        if session.begun(line, logged_in) != 1:
            raise Failure("%r was said %d times" % (line, session.begun(line, logged_in)))

    burst(session, "main window focused")
    through_screen_reader = onsets(session, "through the screen reader")

    # Another application's window takes the focus; the game's lines still reach braille.
    session.other = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW], start_new_session=True)
    session.speech.heard(lambda t: "Notes" in t, "the other window's title")
    burst(session, "another window focused")
    ks.stop_group(session.other)
    session.other = None
    ks.wait_until(lambda: ks.has(ks.showing_window(session.app, "Tarvoss 11") or main, Atspi.StateType.ACTIVE),
                  "the main window active again")
    session.focus_is(main, lambda f: ks.role(f) == "table cell", "the menu again")

    interrupted_by_review_key(session, main)

    choose_direct_speech(session)
    direct = onsets(session, "direct")
    for n in range(len(direct)):
        if on_braille(session, "Onset %d, direct." % n):
            raise Failure("with the direct option a line still went through the screen reader")
    report.write("speech onset of a server line, seconds (median of %d; min..max):\n" % len(direct))
    for label, values in (("through the screen reader", through_screen_reader), ("direct", direct)):
        report.write("  %s: %.3f (%.3f..%.3f)\n" % (label, statistics.median(values), min(values), max(values)))


def main():
    args = ks.session_arguments()
    if os.path.exists(args.client):
        args.client = os.path.abspath(args.client)
    args.server = os.path.abspath(args.server)
    if not os.environ.get("DISPLAY") or not Gdk.init_check([])[0]:
        print("needs a display and a D-Bus session (run it through scripts/test)")
        return 1
    with tempfile.TemporaryDirectory(prefix="tarvoss-braille-") as scratch:
        session = BrailleSession(args, scratch)
        try:
            session.start()
            run(session, sys.stdout)
            print("screen reader route passed")
            return 0
        except Failure as failure:
            print("-- braille lines --")
            print("\n".join(session.braille_lines()[-60:]))
            ks.print_failure(session, scratch, failure)
            return 1
        finally:
            session.stop()


if __name__ == "__main__":
    sys.exit(main())
