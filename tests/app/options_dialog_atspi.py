#!/usr/bin/python3
"""The client options dialog as a screen reader meets it, read through AT-SPI.

Starts the real client on a home folder whose option profiles list languages
and games, opens "Default Options Profile" from the login dialog's Advanced
menu with the keyboard, and on every notebook page (reached with Ctrl+Tab and
Ctrl+PageDown) checks that every focusable control has a name, that the
volume controls carry the page's note as their description, and that the
check lists expose their rows. Then saves with Enter and checks the file.
(Escape as Done is checked by the window tests.)

Then, with Orca listening, the dialogs a player meets around a session are
checked for what the player hears when each opens and on each field: the
certificate prompt of a wss:// test server with a self-signed certificate,
the options dialog opened by the server, and the export dialog with its
cancel question.

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus).
Usage: options_dialog_atspi.py --client BIN --server BIN
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_session as ks  # noqa: E402
from keyboard_session import Atspi, Failure, Gdk, chord, press  # noqa: E402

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
    """The keyboard session's set-up, with option profiles in place before the client starts
    and a test server that speaks wss:// with a self-signed certificate."""

    def start(self):
        self.misses = []
        settings = os.path.join(self.home, ".tarvoss")
        os.makedirs(settings)
        with open(os.path.join(settings, "option_profiles.json"), "w") as f:
            json.dump(PROFILES, f, indent=2)
        self.start_desktop()
        self.server = self.start_server()
        self.start_client()

    def start_server(self):
        return ks.Server([self.args.server, "--port", str(self.port), "--tls"])

    def fingerprint(self):
        """The server certificate's fingerprint as the prompt shows it: pairs of digits joined by ":"."""
        line = self.server.wait_line(lambda l: l.startswith("certificate "), "the server's certificate")
        digits = line.split(" ", 1)[1]
        return ":".join(digits[i:i + 2] for i in range(0, len(digits), 2))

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


def open_advanced_menu(session, entry):
    """Opens the login dialog's Advanced menu (Alt+V) and waits until it shows ENTRY."""
    chord(Gdk.KEY_Alt_L, Gdk.KEY_v)
    ks.wait_until(lambda: any(ks.role(n) == "menu item" and ks.name(n) == entry
                              and ks.has(n, Atspi.StateType.SHOWING)
                              for w in ks.children(session.app) if w is not None for n in ks.descendants(w)),
                  "the Advanced menu")


def run(session, report):
    login = session.window("Tarvoss Login")
    session.focus_is(login, lambda f: ks.name(f) == "Add Server", "Add Server")
    # Advanced (Alt+V), then the menu's last entry, "Default Options Profile".
    open_advanced_menu(session, "Default Options Profile")
    press(Gdk.KEY_Up)
    opened = ks.time.time()
    press(Gdk.KEY_Return)
    dialog = session.window("Client Options Profile")
    # What Orca says as the dialog opens: its title, then the focused control by name and role.
    heard_in_order(session, ["Client Options Profile", "Music Volume", "20", "spin button"],
                   "the title, then the focused volume", opened)

    check_page(dialog, "Audio", report)
    # The note at the foot of the page is a static text the focus never
    # reaches: the volume controls carry it as their description.
    for control in ("Music Volume", "Ambience Volume"):
        node = ks.find(dialog, lambda n: ks.role(n) == "spin button" and ks.name(n).startswith(control)
                       and ks.has(n, Atspi.StateType.SHOWING), control)
        ks.wait_until(lambda: "F7-F10 hotkeys also adjust volumes" in description(node),
                      "the F7-F10 note as the description of " + control)
        # The label on screen says "(spin button)"; the name leaves the role to the screen reader.
        if ks.name(node) != control:
            session.misses.append("the volume control is named %r, not %r" % (ks.name(node), control))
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
    box = session.message_box("Default profile settings saved successfully!")
    press(Gdk.KEY_Return)
    ks.wait_until(lambda: not ks.has(box, Atspi.StateType.SHOWING), "the message box to close")
    ks.wait_until(lambda: session.profiles()["client_options_defaults"]["local_table"]["default_password_text"] == "pw",
                  "the default password saved")
    press(Gdk.KEY_Escape)  # Done
    ks.wait_until(lambda: ks.showing_window(session.app, "Client Options Profile") is None, "the dialog to close")

    log_in_through_certificate_prompt(session, report)
    server_options_heard(session, report)
    export_dialog_heard(session, report)
    report.write("\n== what the player heard ==\n" + session.speech.transcript() + "\n")
    check_heard_everything(session)


# --- what the player hears ---------------------------------------------------------

def heard_in_order(session, parts, what, since):
    """Waits until the lines said to their end since `since`, taken together, hold `parts` in this order.
    What the player missed is noted and the walk goes on, so one run tells every miss."""
    def check():
        text = " ".join(t for _, t in session.speech.said(since))
        position = 0
        for part in parts:
            found = text.find(part, position)
            if found < 0:
                return None
            position = found + len(part)
        return text
    try:
        ks.wait_until(check, "the player to hear %s: %s" % (what, " ... ".join(map(repr, parts))), deadline=20)
    except Failure as miss:
        session.misses.append(str(miss))


def never_heard(session, match, what, since):
    said = [t for _, t in session.speech.said(since) if match(t)]
    if said:
        session.misses.append("the player heard %s: %r" % (what, said))


def check_heard_everything(session):
    if session.misses:
        raise Failure("; ".join(session.misses))


def tab_to(session, window, field, backwards=False, presses=1, within=False):
    """Presses Tab (Shift+Tab backwards) until a control named `field` (or a longer name beginning
    with it; with `within`, a row or cell of a list so named) has the focus, at most `presses` times;
    returns the time of the last press and the focused object."""
    def is_field(node):
        if node is None:
            return False
        if within:
            parent = node.get_parent()
            return parent is not None and ks.name(parent) == field
        return ks.name(node).startswith(field)  # a str, or a tuple of names
    for _ in range(presses):
        pressed = ks.time.time()
        if backwards:
            chord(Gdk.KEY_Shift_L, Gdk.KEY_Tab)
        else:
            press(Gdk.KEY_Tab)
        try:
            node = ks.wait_until(lambda: (lambda f: f if is_field(f) else None)(ks.focused(window)),
                                 "focus on " + repr(field), deadline=3)
            return pressed, node
        except Failure:
            continue
    raise Failure("%r never took the focus (now on %s)" % (field, ks.describe(ks.focused(window))))


CERTIFICATE_INTRO = "The server presented a certificate that could not be verified."
CERTIFICATE_OUTRO = ("If you trust this certificate, Tarvoss will remember it and only reconnect if the fingerprint "
                     "matches in the future.")


def log_in_through_certificate_prompt(session, report):
    """Adds the wss:// test server and an account, logs in, and hears the certificate prompt whole."""
    login = session.window("Tarvoss Login")
    # Back from the options dialog the focus returns to the login dialog a moment later.
    first = ks.wait_until(lambda: ks.focused(login), "the focus back in the login dialog")
    if ks.name(first) != "Add Server":
        tab_to(session, login, "Add Server", presses=6)
    press(Gdk.KEY_Return)
    editor = session.window("Add Server")
    session.fill_form(editor, [("Server Name", "Test Server"), ("Host Address", "wss://127.0.0.1"),
                               ("Port", str(session.port))])
    press(Gdk.KEY_Return)
    session.message_box("Server added. Would you like to add an account for it now?")
    press(Gdk.KEY_Return)
    account_editor = session.window("Add Account \u2014 Test Server")
    session.fill_form(account_editor, [("Username", "alice"), ("Password", "secret")])
    press(Gdk.KEY_Return)
    session.message_box("Account added. Would you like to log in with this account now?")
    opened = ks.time.time()
    press(Gdk.KEY_Return)

    prompt = session.window("Untrusted Certificate")
    report.write("\n== certificate prompt ==\n")
    ks.dump(prompt, report)
    # On opening: the title, then the whole warning, wherever the focus starts.
    heard_in_order(session, ["Untrusted Certificate"], "the prompt's title", opened)
    for sentence in (CERTIFICATE_INTRO, "Hostname mismatch: expected 127.0.0.1.", CERTIFICATE_OUTRO):
        heard_in_order(session, [sentence], "the prompt's warning", opened)
    # Every field by Tab: its name, its role and its whole value.
    fields = [("Server host", "127.0.0.1"), ("Common name", "localhost"), ("Subject Alt Names", "localhost"),
              ("Issuer", "localhost"), ("Valid from", None), ("Valid to", None),
              ("Fingerprint (SHA-256)", session.fingerprint())]
    for field, expected in fields:
        pressed, node = tab_to(session, prompt, field, presses=3)
        value = ks.text_of(node)
        if expected is not None and value != expected:
            raise Failure("the prompt's %r field holds %r, expected %r" % (field, value, expected))
        heard_in_order(session, [field, "text", value], "the field %r read whole" % field, pressed)
    tab_to(session, prompt, "Trust Certificate", presses=3)
    press(Gdk.KEY_Return)
    main = session.window("Tarvoss 11")
    session.history_contains(main, r"Welcome to the test server, alice\.", "the greeting in the history")
    session.focus_is(main, lambda f: ks.name(f) == "Play a game", "the first menu row")


def server_options_heard(session, report):
    """The options dialog the server opens: its title, the focused control, the notes and every volume by name."""
    main = session.window("Tarvoss 11")
    session.spoken("Welcome to the test server, alice.")  # so the client's own speech does not cut Orca's
    opened = ks.time.time()
    session.server.order("options")
    dialog = session.window("Client Options Profile")
    first = ks.wait_until(lambda: ks.focused(dialog), "the focus in the options dialog")
    if not ks.name(first).startswith("Music Volume"):
        session.misses.append("the options dialog opened with the focus on " + ks.describe(first))
    report.write("\n== options dialog from the server ==\n")
    ks.dump(dialog, report)
    # The heading, the address hint and the page's note are static texts: heard as descriptions.
    note = "Note: F7-F10 hotkeys also adjust volumes. Changes here are saved per-server."
    heard_in_order(session, ["Client Options Profile", "Music Volume", "20", "spin button", note],
                   "the title, then the focused volume", opened)
    pressed, _ = tab_to(session, dialog, "Ambience Volume", presses=4)
    heard_in_order(session, ["Ambience Volume", "20", "spin button", note], "the ambience volume", pressed)
    pressed, _ = tab_to(session, dialog, "Server Nickname", backwards=True, presses=6)
    heard_in_order(session, ["Server Nickname", "text", "Test Server", "Options for: Test Server",
                             "Address: wss://127.0.0.1:%d" % session.port], "the nickname field", pressed)
    # The label on screen says "(spin button)"; the spoken name does not repeat the role.
    never_heard(session, lambda t: "(spin button)" in t, "the role twice", opened)
    press(Gdk.KEY_Escape)
    ks.wait_until(lambda: ks.showing_window(session.app, "Client Options Profile") is None, "the dialog to close")
    session.focus_is(main, lambda f: ks.name(f) == "Play a game", "the menu again")


def export_dialog_heard(session, report):
    """Back at the login dialog: the export dialog's groups, server row, panel note and cancel question."""
    session.server.order("kick Time for a break.")
    session.message_box("Time for a break.")
    press(Gdk.KEY_Return)
    login = session.window("Tarvoss Login")
    session.focus_is(login, lambda f: ks.name(f) == "alice", "the account in the tree")
    open_advanced_menu(session, "Export Server Profiles")
    press(Gdk.KEY_Up)
    press(Gdk.KEY_Up)
    opened = ks.time.time()
    press(Gdk.KEY_Return)
    dialog = session.window("Export Server Profiles")
    first = ks.wait_until(lambda: ks.focused(dialog), "the focus in the export dialog")
    report.write("\n== export dialog ==\n")
    ks.dump(dialog, report)
    if ks.name(first) not in ("Export types", "User accounts"):
        session.misses.append("the export dialog opened with the focus on " + ks.describe(first))
    heard_in_order(session, ["Export Server Profiles", "Filters", "Export types", "User accounts"],
                   "the title, the group and the focused list", opened)
    # Into the next group: its own caption, the list, and the row by its server's name.
    pressed, row = tab_to(session, dialog, "Available servers", within=True)
    if ks.name(row) != "Test Server":
        session.misses.append("the focused server row is " + ks.describe(row))
    heard_in_order(session, ["Details", "Available servers", "Test Server"], "the server list", pressed)
    never_heard(session, lambda t: "Filters Details" in t, "the previous group's caption", pressed)
    never_heard(session, lambda t: t.strip(" .") == "check box not checked", "a row without its name", opened)
    # The panel's note for a server not checked: heard once, under a name of its own.
    pressed, note = tab_to(session, dialog, ("Selected server", "Server not included"))
    if ks.name(note) != "Selected server":
        session.misses.append("the panel's note is " + ks.describe(note))
    heard_in_order(session, ["Server not included"], "the panel's note", pressed)
    never_heard(session, lambda t: t.count("Server not included") > 1, "the panel's note twice", opened)
    pressed, _ = tab_to(session, dialog, "Start export")
    heard_in_order(session, ["Operation", "Start export", "button"], "the next group and its button", pressed)
    never_heard(session, lambda t: "Details Operation" in t, "the previous group's caption", pressed)
    # Check the server, then Escape: the question is heard with its title.
    tab_to(session, dialog, "Available servers", backwards=True, presses=3, within=True)
    press(Gdk.KEY_space)
    pressed, _ = tab_to(session, dialog, "Add user accounts, 1 account")
    heard_in_order(session, ["Add user accounts, 1 account", "check box"], "the accounts box", pressed)
    asked = ks.time.time()
    press(Gdk.KEY_Escape)
    session.message_box("Are you sure you want to cancel? Your selections will be lost.")
    heard_in_order(session, ["Confirm Cancel", "Are you sure you want to cancel? Your selections will be lost."],
                   "the question's title and text", asked)
    chord(Gdk.KEY_Alt_L, Gdk.KEY_y)
    ks.wait_until(lambda: ks.showing_window(session.app, "Export Server Profiles") is None, "the dialog to close")


def main():
    args = ks.session_arguments()
    with tempfile.TemporaryDirectory(prefix="tarvoss-options-") as scratch:
        session = OptionsSession(args, scratch)
        report_path = os.path.join(scratch, "report.txt")
        try:
            with open(report_path, "w") as report:
                session.start()
                run(session, report)
        except Failure as failure:
            with open(report_path) as report:
                sys.stdout.write(report.read())
            ks.print_failure(session, scratch, failure)
            return 1
        finally:
            session.stop()
    print("options dialog read through AT-SPI: every control named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
