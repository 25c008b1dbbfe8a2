#!/usr/bin/python3
"""The client options dialog as a screen reader meets it, read through AT-SPI.

Starts the real client on a home folder whose option profiles list languages
and games, opens "Default Options Profile" from the login dialog's Advanced
menu with the keyboard, and on every notebook page (reached with Ctrl+Tab and
Ctrl+PageDown) checks that every focusable control has a name, that the
volume controls carry the page's note as their description, and that the
check lists expose their rows. Then saves with Enter and checks the file.
(Escape as Done is checked by the window tests.)

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus).
Usage: options_dialog_atspi.py --client BIN --server BIN
"""
import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_session as ks  # noqa: E402
from keyboard_session import Atspi, Failure, Gdk, press  # noqa: E402

PROFILES = {
    "client_options_defaults": {
        "audio": {"music_volume": 20, "ambience_volume": 20},
        "social": {"mute_global_chat": False, "mute_table_chat": False,
                   "include_language_filters_for_table_chat": False, "chat_input_language": "English",
                   "language_subscriptions": {"English": True, "Q&A / test": False}},
        "interface": {"invert_multiline_enter_behavior": False, "play_typing_sounds": True},
        "local_table": {"start_as_visible": "always", "start_with_password": "never", "default_password_text": "",
                        "creation_notifications": {"Chess": True, "Go & more/less": False}},
    },
    "server_options": {},
}
PAGES = ["Audio", "Social", "Interface", "Local Table"]


class OptionsSession(ks.Session):
    """The keyboard session's set-up, with option profiles in place before the client starts."""

    def start(self):
        settings = os.path.join(self.home, ".tarvoss")
        os.makedirs(settings)
        with open(os.path.join(settings, "option_profiles.json"), "w") as f:
            json.dump(PROFILES, f, indent=2)
        self.start_desktop()
        self.start_client()

    def profiles(self):
        with open(os.path.join(self.home, ".tarvoss", "option_profiles.json")) as f:
            return json.load(f)


def selected_page(window):
    for node in ks.descendants(window):
        if ks.role(node) == "page tab" and ks.has(node, Atspi.StateType.SELECTED):
            return ks.name(node)
    return None


def rows(list_node):
    """The texts of a list's rows, as AT-SPI gives them (GTK lists are tables of cells)."""
    texts = []
    for node in ks.descendants(list_node):
        if ks.role(node) in ("table cell", "list item") and ks.name(node).strip():
            texts.append(ks.name(node))
    return texts


def check_page(window, page, report):
    ks.wait_until(lambda: selected_page(window) == page, "the page " + page)
    ks.check_named(window, "the options dialog, page " + page)
    report.write("\n== options dialog, page %s ==\n" % page)
    ks.dump(window, report)


def description(node):
    try:
        return node.get_description() or ""
    except ks.gi.repository.GLib.Error:
        return ""


def check_list(window, list_name, expected):
    node = ks.find(window, lambda n: ks.name(n) == list_name and ks.has(n, Atspi.StateType.SHOWING),
                   "the list " + repr(list_name))
    found = ks.wait_until(lambda: rows(node) if all(e in rows(node) for e in expected) else None,
                          "the rows %r in %r" % (expected, list_name))
    if not ks.has(node, Atspi.StateType.FOCUSABLE):
        raise Failure("the list %r cannot take the focus" % list_name)
    return found


def chord(modifier, keysym):
    """Presses `keysym` with a modifier key held down, as a player's fingers do."""
    ok, keys = Gdk.Keymap.get_default().get_entries_for_keyval(modifier)
    if not ok or not keys:
        raise Failure("no key code for the modifier %d" % modifier)
    Atspi.generate_keyboard_event(keys[0].keycode, None, Atspi.KeySynthType.PRESS)
    press(keysym)
    Atspi.generate_keyboard_event(keys[0].keycode, None, Atspi.KeySynthType.RELEASE)


def run(session, report):
    login = session.window("Tarvoss Login")
    session.focus_is(login, lambda f: ks.name(f) == "Add Server", "Add Server")
    # Advanced (Alt+V), then the menu's last entry, "Default Options Profile".
    chord(Gdk.KEY_Alt_L, Gdk.KEY_v)
    ks.wait_until(lambda: any(ks.role(n) == "menu item" and ks.name(n) == "Default Options Profile"
                              and ks.has(n, Atspi.StateType.SHOWING)
                              for w in ks.children(session.app) if w is not None for n in ks.descendants(w)),
                  "the Advanced menu")
    press(Gdk.KEY_Up)
    press(Gdk.KEY_Return)
    opened = ks.time.time()
    dialog = session.window("Client Options Profile")
    # What Orca says as the dialog opens: the focused control, by name and role.
    session.speech.heard(lambda t: "Audio page tab" in t, "the dialog's first page", since=opened)

    check_page(dialog, "Audio", report)
    # The note at the foot of the page is a static text the focus never
    # reaches: the volume controls carry it as their description.
    for control in ("Music Volume (spin button)", "Ambience Volume (spin button)"):
        node = ks.find(dialog, lambda n: ks.name(n) == control and ks.has(n, Atspi.StateType.SHOWING), control)
        ks.wait_until(lambda: "F7-F10 hotkeys also adjust volumes" in description(node),
                      "the F7-F10 note as the description of " + control)
    for page, key in zip(PAGES[1:], (Gdk.KEY_Tab, Gdk.KEY_Page_Down, Gdk.KEY_Tab)):
        chord(Gdk.KEY_Control_L, key)
        check_page(dialog, page, report)
    check_list(dialog, "Receive notifications when these game tables are created", ["Chess", "Go & more/less"])

    # Tab past the two choices to the password field.
    for _ in range(3):
        press(Gdk.KEY_Tab)
    session.focus_is(dialog, lambda f: ks.name(f) == "Default password text", "the password field")
    ks.type_text("pw")
    press(Gdk.KEY_Return)  # the default button: Save All Settings
    session.message_box("Default profile settings saved successfully!")
    press(Gdk.KEY_Return)
    ks.wait_until(lambda: session.profiles()["client_options_defaults"]["local_table"]["default_password_text"] == "pw",
                  "the default password saved")
    report.write("\n== what the player heard ==\n" + session.speech.transcript() + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarvoss-options-") as scratch:
        session = OptionsSession(args, scratch)
        report_path = os.path.join(scratch, "report.txt")
        try:
            with open(report_path, "w") as report:
                session.start()
                run(session, report)
        except Failure as failure:
            print("FAILED:", failure)
            with open(report_path) as report:
                sys.stdout.write(report.read())
            if session.speech is not None:
                sys.stdout.write("\n== what the player heard ==\n" + session.speech.transcript() + "\n")
            ks.print_orca_log(scratch)
            log = os.path.join(scratch, "client.log")
            if os.path.exists(log):
                with open(log) as f:
                    sys.stdout.write("\n== client log ==\n" + f.read())
            return 1
        finally:
            session.stop()
    print("options dialog read through AT-SPI: every control named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
