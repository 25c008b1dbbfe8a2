#!/usr/bin/python3
"""A player's first session, by keyboard alone, with a screen reader running.

Starts Debian's speech-dispatcher (its voice only writes down what it says and
when), Orca speaking through it, and the real client on a fresh home folder
next to the test server, then, pressing keys only: adds a server and an
account, logs in, picks a menu row, lives through a server restart, reads a
document the server sends (by line and by heading), is sent back to the login
dialog and quits. At each step it reads the windows the way
a screen reader does (names, roles, focus, text), checks what the server
received, and checks what the player heard: the client's own speech and
Orca's, each said to its end.

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus
and keyring). Usage: keyboard_session.py --client BIN --server BIN [--port N]
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Atspi, Gdk, GdkX11, GLib  # noqa: E402

DEADLINE = 30.0
HERE = os.path.dirname(os.path.abspath(__file__))
SPEECHD_STARTER = os.path.join(HERE, "..", "support", "speechd", "start-speech-dispatcher")
ORCA_LAUNCHER = os.path.join(HERE, "orca_launcher.py")


class Failure(Exception):
    pass


def wait_until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class Server:
    """A test server process; its output lines are collected as they come."""

    def __init__(self, command):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        try:
            self.wait_line(lambda l: l.startswith("listening "), "the server to listen")
        except Failure:
            self.process.kill()
            self.process.wait()
            raise

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_line(self, match, what, deadline=DEADLINE):
        def found():
            with self.lock:
                return next((l for l in self.lines if match(l)), None)
        return wait_until(found, what, deadline)

    def received(self, match, what):
        line = self.wait_line(
            lambda l: l.startswith("received ") and l != "received null" and match(json.loads(l[9:])),
            what)
        return json.loads(line[9:])

    def order(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        self.wait_line(lambda l: l == "done " + text.split()[0], "the server to do " + text)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Speech:
    """Debian's speech-dispatcher on its own socket; its voice logs each text's begin and end."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "speech.log")
        self.address = "unix_socket:" + os.path.join(folder, "speechd.sock")
        # A brisk voice keeps the session short; lines still overlap as they do for a player.
        env = dict(os.environ, TARVOSS_VOICE_MS_PER_CHAR="25")
        self.process = subprocess.Popen(["sh", SPEECHD_STARTER, folder], env=env, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(folder, "speechd.sock")) or self.process.poll() is not None,
                   "speech-dispatcher to start")
        if self.process.poll() is not None:
            raise Failure("speech-dispatcher ended at start with code %d" % self.process.returncode)

    def events(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        events = []
        for line in lines:
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[0] in ("begin", "end"):
                events.append((parts[0], float(parts[1]), parts[2]))
        return events

    def said(self, since=0.0):
        """(start time, text) of every text said to its end, in order."""
        events = self.events()
        return [(t, text) for i, (kind, t, text) in enumerate(events)
                if kind == "begin" and t >= since and i + 1 < len(events)
                and events[i + 1][0] == "end" and events[i + 1][2] == text]

    def heard(self, match, what, since=0.0):
        """Waits until a text that `match` accepts was said to its end; returns it."""
        return wait_until(lambda: next((text for _, text in self.said(since) if match(text)), None),
                          "the player to hear " + what)

    def transcript(self):
        return "\n".join("%s %.2f %s" % event for event in self.events())

    def stop(self):
        stop_group(self.process)


def as_orca_says(text):
    """A text as Orca 43 hands it to speech-dispatcher at its default punctuation level."""
    return re.sub(r"\.\.\.|\u2026", " dot dot dot ", text)


def stop_group(process):
    """Ends a process started in its own session, and everything it started."""
    if process is not None and process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def session_arguments():
    """The arguments every Orca session script takes: the client, the test server and its port."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=0)
    return parser.parse_args()


def print_failure(session, scratch, failure):
    """What a failed session leaves to look at: the failure, what the player
    heard, Orca's reasons and the client's own output."""
    print("FAILED:", failure)
    if session.speech is not None:
        sys.stdout.write("\n== what the player heard ==\n" + session.speech.transcript() + "\n")
    print_orca_log(scratch)
    log = os.path.join(scratch, "client.log")
    if os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            sys.stdout.write("\n== client log ==\n" + f.read())


def print_orca_log(scratch):
    """The lines of Orca's debug log that tell why it said what it said (or not)."""
    orca_log = os.path.join(scratch, "orca-debug.log")
    keep = os.environ.get("TARVOSS_KEEP_ORCA_LOG")
    if keep and os.path.exists(orca_log):
        shutil.copyfile(orca_log, keep)  # the whole log, for a closer look
    if os.path.exists(orca_log):
        with open(orca_log, encoding="utf-8", errors="replace") as log:
            print("-- Orca's debug log, window and focus lines --")
            print("\n".join(l for l in log.read().splitlines()
                            if re.search(r"SPEECH OUTPUT|activate|showing|focus|lacks", l))[-8000:])


def start_orca(scratch, speech, braille=False):
    """Orca with fresh settings, speaking through our speech-dispatcher; ready once it has said its first words.
    With braille, Orca writes each braille line it would show in its debug log ("BRAILLE LINE:")."""
    env = dict(os.environ, SPEECHD_ADDRESS=speech.address)
    log = open(os.path.join(scratch, "orca.out"), "w")
    orca = subprocess.Popen(["/usr/bin/python3", ORCA_LAUNCHER, os.path.join(scratch, "orca-settings"),
                             os.path.join(scratch, "orca-debug.log")] + (["braille"] if braille else []),
                            env=env, start_new_session=True, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    try:
        wait_until(lambda: speech.said() or orca.poll() is not None, "Orca's first words", deadline=120)
    except Failure:
        os.killpg(orca.pid, signal.SIGKILL)
        orca.wait()
        raise
    if orca.poll() is not None:
        raise Failure("Orca ended at start with code %d" % orca.returncode)
    return orca


# --- reading the accessibility tree -------------------------------------------------

def children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except gi.repository.GLib.Error:
        return []


def descendants(node):
    for child in children(node):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def states(node):
    try:
        return node.get_state_set()
    except gi.repository.GLib.Error:
        return None


def has(node, state):
    s = states(node)
    return s is not None and s.contains(state)


def name(node):
    try:
        return node.get_name() or ""
    except gi.repository.GLib.Error:
        return ""


def role(node):
    try:
        return node.get_role_name()
    except gi.repository.GLib.Error:
        return ""


def text_of(node):
    try:
        return node.get_text(0, node.get_character_count())
    except (gi.repository.GLib.Error, AttributeError):
        return ""


def application(session_id):
    """The accessible application of a process in the given session (the client may run under a shell)."""
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app is not None and os.getsid(app.get_process_id()) == session_id:
                return app
        except (gi.repository.GLib.Error, ProcessLookupError, PermissionError):
            pass
    return None


def showing_window(app, title):
    for window in children(app):
        if window is not None and name(window) == title and has(window, Atspi.StateType.SHOWING):
            return window
    return None


def focused(window):
    """The innermost focused object: a list that has the focus reports it on its current row as well."""
    found = None
    for node in descendants(window):
        if has(node, Atspi.StateType.FOCUSED):
            found = node
    return found


def describe(node):
    return "%s %r" % (role(node), name(node))


def unnamed_controls(window):
    """Controls a player can reach with Tab or the arrows but the screen reader cannot name."""
    ignored_roles = {"panel", "filler", "scroll pane", "viewport", "table cell", "table row"}
    found = []
    for node in descendants(window):
        if role(node) in ignored_roles:
            continue
        if has(node, Atspi.StateType.FOCUSABLE) and has(node, Atspi.StateType.SHOWING) and not name(node).strip():
            found.append(describe(node))
    return found


def find(window, match, what):
    return wait_until(lambda: next((n for n in descendants(window) if match(n)), None), what)


def dump(window, out):
    def walk(node, depth):
        flags = []
        for state, label in ((Atspi.StateType.ACTIVE, "active"), (Atspi.StateType.FOCUSED, "focused"), (Atspi.StateType.SELECTED, "selected"),
                             (Atspi.StateType.EXPANDED, "expanded"), (Atspi.StateType.SENSITIVE, None)):
            if has(node, state):
                if label:
                    flags.append(label)
            elif state == Atspi.StateType.SENSITIVE:
                flags.append("disabled")
        out.write("%s%s%s\n" % ("  " * depth, describe(node), (" [" + ", ".join(flags) + "]") if flags else ""))
        for child in children(node):
            if child is not None:
                walk(child, depth + 1)
    walk(window, 0)


class FocusMoves:
    """Counts the focus moves a screen reader is told of (a list's active row
    changing, an object gaining the focus) while it is open."""

    KINDS = ("object:active-descendant-changed", "object:state-changed:focused")

    def __init__(self):
        self.count = 0
        self.listener = Atspi.EventListener.new(self._on_event)

    def _on_event(self, event):
        if event.type == self.KINDS[0] or event.detail1 == 1:
            self.count += 1

    def pump(self):
        while GLib.MainContext.default().iteration(False):
            pass

    def __enter__(self):
        for kind in self.KINDS:
            self.listener.register(kind)
        self.pump()
        self.count = 0
        return self

    def __exit__(self, *exc):
        self.pump()
        for kind in self.KINDS:
            self.listener.deregister(kind)


# --- the keyboard -------------------------------------------------------------------

def press(keysym):
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


def type_text(text):
    for char in text:
        press(ord(char))


def chord(modifier, keysym):
    """Presses `keysym` with a modifier key held down, as a player's fingers do."""
    ok, keys = Gdk.Keymap.get_default().get_entries_for_keyval(modifier)
    if not ok or not keys:
        raise Failure("no key code for the modifier %d" % modifier)
    Atspi.generate_keyboard_event(keys[0].keycode, None, Atspi.KeySynthType.PRESS)
    press(keysym)
    Atspi.generate_keyboard_event(keys[0].keycode, None, Atspi.KeySynthType.RELEASE)


# --- the session --------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_window_manager():
    """Metacity, GNOME's classic window manager: on a desktop it is the window
    manager that hands each new window the keyboard focus, and Xvfb has none."""
    screen = Gdk.Screen.get_default()
    manager = subprocess.Popen(["metacity", "--sm-disable", "--no-composite"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: GdkX11.X11Screen.get_window_manager_name(screen) != "unknown"
               or manager.poll() is not None, "the window manager")
    if manager.poll() is not None:
        raise Failure("metacity ended at start with code %d" % manager.returncode)
    return manager


class Session:
    """Everything one run starts; stop() ends whatever of it is running, also after a failed start."""

    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.window_manager = self.speech = self.orca = self.server = self.client = self.app = None
        self.port = args.port or free_port()
        self.home = os.path.join(scratch, "home")

    def start(self):
        self.start_desktop()
        self.server = self.start_server()
        self.start_client()

    def start_desktop(self):
        """What a player's desktop runs before the client: a window manager, the speech daemon and Orca."""
        self.window_manager = start_window_manager()
        self.speech = Speech(os.path.join(self.scratch, "speech"))
        self.orca = start_orca(self.scratch, self.speech)

    def start_client(self):
        home = self.home
        env = dict(os.environ, HOME=home, SPEECHD_ADDRESS=self.speech.address,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        os.makedirs(home, exist_ok=True)
        env.update(sanitizer_options_for_webkit(env, self.scratch))
        with open(os.path.join(self.scratch, "client.log"), "w") as log:
            self.client = subprocess.Popen(self.args.client, shell=True, env=env, cwd=self.scratch,
                                           start_new_session=True, stdout=log, stderr=subprocess.STDOUT)
        self.app = wait_until(lambda: application(self.client.pid) or self._client_gone(), "the client's windows")

    def start_server(self):
        return Server([self.args.server, "--port", str(self.port)])

    def spoken(self, text, since=0.0):
        """The client said `text`, and the player heard it to its end: as is, or as Orca says it when the line
        went through the screen reader (which names an ellipsis, at its default punctuation level)."""
        return self.speech.heard(lambda said: said in (text, as_orca_says(text)), repr(text), since)

    def sound_is_on(self):
        """Once the main window is up, the client has opened its sound output (SDL, loaded only to open it) and
        not fallen back to silence."""
        pid = self.app.get_process_id()  # the client itself; self.client may be the shell that started it
        with open("/proc/%d/maps" % pid, encoding="utf-8", errors="replace") as maps:
            if "libSDL2" not in maps.read():
                raise Failure("the client never opened its sound output (SDL is not loaded)")
        with open(os.path.join(self.scratch, "client.log"), encoding="utf-8", errors="replace") as log:
            if "Running in silent mode" in log.read():
                raise Failure("the client runs without sound")

    def _client_gone(self):
        if self.client.poll() is not None:
            raise Failure("the client ended early with code %s" % self.client.returncode)
        return None

    def window(self, title):
        return wait_until(lambda: showing_window(self.app, title) or self._client_gone(), "the window " + repr(title))

    def message_box(self, text):
        """A message box showing `text`. GTK names it by its kind ("Question", "Error"), not by its caption."""
        def showing():
            for window in children(self.app):
                if window is not None and role(window) == "alert" and has(window, Atspi.StateType.SHOWING):
                    if any(text in name(n) for n in descendants(window) if role(n) == "label"):
                        return window
            return self._client_gone()
        return wait_until(showing, "a message box saying " + repr(text))

    def focus_is(self, window, match, what):
        return wait_until(lambda: (lambda f: f if f is not None and match(f) else None)(focused(window)),
                          "focus on " + what)

    def fill_form(self, window, fields):
        """Types each (field name, text) in turn, Tab between them; the first field must have the focus."""
        for index, (field, value) in enumerate(fields):
            if index:
                press(Gdk.KEY_Tab)
            box = self.focus_is(window, lambda f: name(f) == field, "the field " + repr(field))
            press(Gdk.KEY_End)
            for _ in text_of(box):
                press(Gdk.KEY_BackSpace)
            type_text(value)

    def history(self, window):
        return find(window, lambda n: name(n) == "History" and role(n) == "text", "the history box")

    def history_contains(self, window, pattern, what):
        box = self.history(window)
        return wait_until(lambda: re.search(pattern, text_of(box)), what)

    def stop(self):
        stop_group(self.client)
        if self.server is not None:
            self.server.stop()
        stop_group(self.orca)
        if self.speech is not None:
            self.speech.stop()
        if self.window_manager is not None:
            self.window_manager.terminate()
            self.window_manager.wait()


def check_named(window, title):
    missing = unnamed_controls(window)
    if missing:
        raise Failure("controls without a name in %s: %s" % (title, ", ".join(missing)))


def caret_at(node):
    try:
        return node.get_caret_offset()
    except (gi.repository.GLib.Error, AttributeError):
        return -1


def read_document(session, main, report):
    """A document from the server opens in the viewer with the focus at its start; the player reads it
    line by line with the arrow keys and moves by heading with H, as in any document, then closes it."""
    opened = time.time()
    session.server.order("document Pig rules")
    viewer = session.window("Pig rules")
    session.speech.heard(lambda t: t == "Pig rules frame.", "the viewer's title", since=opened)
    # The caret is at the start of the document: its first heading.
    find(viewer, lambda n: role(n) == "heading" and name(n) == "Pig rules" and caret_at(n) == 0,
         "the caret at the start of the document")
    # Each arrow key reads the next line: the paragraph, then each list item.
    for key, line in ((Gdk.KEY_Down, "Roll the die as often as you like."),
                      (Gdk.KEY_Down, "A one ends your turn."),
                      (Gdk.KEY_Down, "Hold to keep your points."),
                      (Gdk.KEY_Up, "A one ends your turn.")):
        pressed = time.time()
        press(key)
        session.speech.heard(lambda t, line=line: t == line, repr(line) + " read by the arrow key", since=pressed)
    pressed = time.time()
    press(Gdk.KEY_h)
    session.speech.heard(lambda t: t == "Scoring heading level 2.", "the next heading, by H", since=pressed)
    report.write("\n== document viewer ==\n")
    dump(viewer, report)
    # Escape closes it, the server gets its (empty) answer, and the menu has the focus again.
    press(Gdk.KEY_Escape)
    answer = session.server.received(lambda p: p.get("type") == "editbox" and p.get("input_id") == "document",
                                     "the viewer's answer")
    if answer.get("text") != "":
        raise Failure("the viewer answered %r" % answer)
    session.focus_is(main, lambda f: role(f) == "table cell", "the menu again after the viewer")


def add_account_and_log_in(session, report):
    """From the first start's empty login dialog: adds the test server and an account for it, and logs
    in when the client offers it. Returns the time of the login key press."""
    # First start: the login dialog, empty, focus on "Add Server".
    login = session.window("Tarvoss Login")
    session.focus_is(login, lambda f: name(f) == "Add Server" and role(f) == "push button", "Add Server")
    find(login, lambda n: name(n) == "Servers and accounts", "the servers and accounts tree")
    report.write("== login dialog, first start ==\n")
    dump(login, report)
    check_named(login, "the login dialog")
    # What the player hears at start: the window's title, then where the focus is.
    session.speech.heard(lambda t: "Tarvoss Login" in t, "the login window's title")
    session.speech.heard(lambda t: "Add Server" in t, "the focused button")

    # Add a server: the editor opens on its name field.
    press(Gdk.KEY_Return)
    editor = session.window("Add Server")
    check_named(editor, "the server editor")
    session.fill_form(editor, [("Server Name", "Test Server"), ("Host Address", "127.0.0.1"),
                               ("Port", str(session.port))])
    press(Gdk.KEY_Return)  # Save is the default button

    # Add an account for it now? Yes.
    session.message_box("Server added. Would you like to add an account for it now?")
    press(Gdk.KEY_Return)
    account_editor = session.window("Add Account \u2014 Test Server")
    check_named(account_editor, "the account editor")
    session.fill_form(account_editor, [("Username", "alice"), ("Password", "secret")])
    # Alt+S saves, from any field, and never shows the password on its way.
    chord(Gdk.KEY_Alt_L, Gdk.KEY_s)

    # Log in now? Yes.
    session.message_box("Account added. Would you like to log in with this account now?")
    logged_in = time.time()
    press(Gdk.KEY_Return)
    return logged_in


def run(session, report):
    url = "ws://127.0.0.1:%d" % session.port
    logged_in = add_account_and_log_in(session, report)

    authorize = session.server.received(lambda p: p.get("type") == "authorize", "authorize")
    expect = {"username": "alice", "password": "secret", "client_type": "Desktop"}
    for key, value in expect.items():
        if authorize.get(key) != value:
            raise Failure("authorize carried %s=%r, expected %r" % (key, authorize.get(key), value))

    main = session.window("Tarvoss 11")
    heard_password = [text for _, text in session.speech.said() if "secret" in text]
    if heard_password:
        raise Failure("the player heard the password: %r" % heard_password)
    connected = r"Connected to %s/? as alice \(server test\)" % re.escape(url)
    session.history_contains(main, connected, "the connect message in the history")
    # Orca announces the new window and its focused menu meanwhile; the client's lines are still heard to their end.
    session.speech.heard(lambda t: re.fullmatch(connected, t), "the connect message")
    session.history_contains(main, r"Welcome to the test server, alice\.", "the greeting in the history")
    session.spoken("Welcome to the test server, alice.")
    session.sound_is_on()

    # The menu takes the focus; its rows are readable.
    session.focus_is(main, lambda f: name(f) == "Play a game", "the first menu row")
    # The player hears where they are: the main window's title, said to its end.
    session.speech.heard(lambda t: "Tarvoss 11" in t, "the main window's title", since=logged_in)
    report.write("\n== main window, connected ==\n")
    dump(main, report)
    check_named(main, "the main window")
    pressed = time.time()
    press(Gdk.KEY_Down)
    session.focus_is(main, lambda f: name(f) == "Read the news", "the second menu row")
    session.speech.heard(lambda t: "Read the news" in t, "the row the arrow key moved to", since=pressed)
    press(Gdk.KEY_Return)
    chosen = session.server.received(lambda p: p.get("type") == "menu", "the menu choice")
    if chosen.get("selection") != 2 or chosen.get("selection_id") != "news" or chosen.get("menu_id") != "main_menu":
        raise Failure("unexpected menu choice %r" % chosen)
    session.history_contains(main, r"No news today\.", "the server's answer in the history")
    session.spoken("No news today.")

    # A new menu with speech right behind it, as on every turn of a game: Orca reads
    # the new focused row, and the server's line is still heard to its end.
    ordered = time.time()
    session.server.order("lobby Table one has three players.")
    session.focus_is(main, lambda f: name(f) == "Join table one", "the new menu's first row")
    session.spoken("Table one has three players.", since=ordered)

    # A long menu, then another in its place: the screen reader reads each row
    # and hears the new list once, never a walk over the rows being removed.
    session.server.order("menu tables 200")
    session.focus_is(main, lambda f: name(f) == "tables row 0", "the first row of the long menu")
    press(Gdk.KEY_Down)
    session.focus_is(main, lambda f: name(f) == "tables row 1", "the next row of the long menu")
    with FocusMoves() as moves:
        session.server.order("menu boards 150")
        wait_until(lambda: moves.pump() or focused(main) is not None and name(focused(main)) == "boards row 0",
                   "focus on the first row of the new menu")
    if moves.count > 3:
        raise Failure("the new menu sent %d focus moves to the screen reader" % moves.count)
    for row in ("boards row 1", "boards row 2"):
        press(Gdk.KEY_Down)
        session.focus_is(main, lambda f, row=row: name(f) == row, repr(row))

    # The secrets stay out of the settings files.
    settings = os.path.join(session.home, ".tarvoss")
    for file_name in os.listdir(settings):
        with open(os.path.join(settings, file_name), encoding="utf-8") as f:
            if "secret" in f.read():
                raise Failure("the password was written to " + file_name)

    # The server restarts: it asks for a reconnect, goes away and comes back.
    session.server.order("restart 1")
    session.spoken("Server is restarting. Reconnecting in 1 seconds...")
    session.server.stop()
    session.server = session.start_server()
    session.server.received(lambda p: p.get("type") == "authorize" and p.get("password") == "secret",
                            "authorize after the restart")
    box = session.history(main)
    wait_until(lambda: len(re.findall(connected, text_of(box))) >= 2, "the second connect message")
    # The server's greeting and first menu after the reconnect are in place before a document opens.
    wait_until(lambda: len(re.findall(r"Welcome to the test server, alice\.", text_of(box))) >= 2,
               "the second greeting")
    session.focus_is(main, lambda f: name(f) == "Play a game", "the first menu row after the reconnect")

    read_document(session, main, report)

    # Sent back to the login dialog: the error box, then the dialog with the account selected.
    session.server.order("kick Time for a break.")
    kicked = time.time()
    error = session.message_box("Time for a break.")
    session.speech.heard(lambda t: "Time for a break." in t, "the error box", since=kicked)
    body = " ".join(name(n) for n in descendants(error) if role(n) == "label")
    if "Returning to the login dialog." not in body:
        raise Failure("the error box does not say where it goes next: %r" % body)
    press(Gdk.KEY_Return)
    login = session.window("Tarvoss Login")
    session.focus_is(login, lambda f: name(f) == "alice", "the account in the tree")
    tree = find(login, lambda n: name(n) == "Servers and accounts", "the tree")
    rows = [name(n) for n in descendants(tree) if role(n) in ("table cell", "tree item")]
    for row in ("Test Server", "alice"):
        if row not in rows:
            raise Failure("the tree does not show %r: %r" % (row, rows))
    # One arrow press per row, and the screen reader hears each row.
    press(Gdk.KEY_Up)
    session.focus_is(login, lambda f: name(f) == "Test Server", "the server row")
    press(Gdk.KEY_Down)
    session.focus_is(login, lambda f: name(f) == "alice", "the account row again")
    login_button = find(login, lambda n: name(n) == "Login" and role(n) == "push button", "the Login button")
    if not has(login_button, Atspi.StateType.SENSITIVE):
        raise Failure("Login is disabled with an account selected")
    report.write("\n== login dialog, back from the server ==\n")
    dump(login, report)
    check_named(login, "the login dialog")

    report.write("\n== what the player heard (begin/end, seconds, text) ==\n")
    report.write(session.speech.transcript() + "\n")

    # Escape cancels the dialog, which ends the program.
    press(Gdk.KEY_Escape)
    code = wait_until(lambda: session.client.poll() is not None and [session.client.returncode],
                      "the client to end")[0]
    if code != 0:
        raise Failure("the client ended with code %d" % code)
    check_no_sanitizer_report(os.path.join(session.scratch, "client.log"))


# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer write when they find something
# (or fail themselves, as LeakSanitizer does on threads still running at exit).
SANITIZER_REPORT = re.compile(r"==\d+==ERROR: |Sanitizer has encountered|Tracer caught signal|: runtime error: ")


def sanitizer_options_for_webkit(env, scratch):
    """What the client's leak check at exit needs beside WebKit (without the sanitizers nothing reads these).

    WebKit (loaded at run time) keeps threads of its own running until the process ends, and reads its
    thread-local data through TLS descriptors. AddressSanitizer's record of dynamic TLS, taken by intercepting
    __tls_get_addr, then holds ranges that are no memory at all, and LeakSanitizer crashes on them at exit
    ("Tracer caught signal 11"). Without that interception the check runs, but no longer sees the
    blocks that only WebKit's thread-local data points to (allocated through GLib, whose frames end the stack):
    those are left out by the suppression below, and everything else is still checked."""
    options = {"ASAN_OPTIONS": ":".join(filter(None, [env.get("ASAN_OPTIONS"), "intercept_tls_get_addr=0"]))}
    fields = [f for f in env.get("LSAN_OPTIONS", "").split(":") if f]
    files = [f[len("suppressions="):] for f in fields if f.startswith("suppressions=")]
    merged = os.path.join(scratch, "client-lsan.supp")
    with open(merged, "w", encoding="utf-8") as out:
        for name in files:
            with open(name, encoding="utf-8") as given:
                out.write(given.read() + "\n")
        out.write("# Blocks held only by WebKit's thread-local data (see above).\nleak:g_malloc\n")
    rest = [f for f in fields if not f.startswith("suppressions=")]
    options["LSAN_OPTIONS"] = ":".join(["suppressions=" + merged] + rest)
    return options


def check_no_sanitizer_report(path):
    """The client's output holds no sanitizer report: a build with the sanitizers ends cleanly too."""
    with open(path, encoding="utf-8", errors="replace") as log:
        text = log.read()
    found = SANITIZER_REPORT.search(text)
    if found:
        raise Failure("a sanitizer report in the client's output:\n" + text[max(0, found.start() - 200):][:6000])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True, help="command that starts the client")
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--report", help="write the accessibility dumps here")
    args = parser.parse_args()
    # The client starts in a scratch folder, so paths given relative to here must be made absolute.
    if os.path.exists(args.client):
        args.client = os.path.abspath(args.client)
    args.server = os.path.abspath(args.server)
    if not os.environ.get("DISPLAY") or not Gdk.init_check([])[0]:
        print("needs a display and a D-Bus session (run it through scripts/test)")
        return 1

    with tempfile.TemporaryDirectory(prefix="tarvoss-app-") as scratch, \
            (open(args.report, "w", encoding="utf-8") if args.report else contextlib.nullcontext(sys.stdout)) as report:
        session = Session(args, scratch)
        try:
            session.start()
            run(session, report)
            print("keyboard session passed")
            return 0
        except Failure as failure:
            print("FAILED:", failure)
            for window in children(session.app) if session.app else []:
                if window is not None and has(window, Atspi.StateType.SHOWING):
                    print("-- showing window --")
                    dump(window, sys.stdout)
            if session.speech is not None:
                print("-- what the player heard (speech-dispatcher's voice log) --")
                print(session.speech.transcript())
            print_orca_log(scratch)
            if session.server is not None:
                print("-- server output --")
                print("\n".join(session.server.lines))
            if os.path.exists(os.path.join(scratch, "client.log")):
                with open(os.path.join(scratch, "client.log"), encoding="utf-8", errors="replace") as log:
                    print("-- client output --")
                    print(log.read()[-8000:])
            return 1
        finally:
            session.stop()


if __name__ == "__main__":
    sys.exit(main())
