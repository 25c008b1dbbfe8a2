#!/usr/bin/python3
"""The demo, as a newcomer meets it: one command starts the demo server and the
real client on throw-away settings (scripts/demo, what `scripts/run --demo`
runs); then, pressing keys only, the player logs in with the pre-selected demo
account, hears the greeting, plays one whole game of Pig against Dice Bot to
its end, and quits. Checks what was heard (speech-dispatcher's voice log),
what the client showed (its history through AT-SPI), that the generated sound
pack was played through the mixer (the client's sound report), and that the
server stopped with the client.

The player has given their screen reader a voice of their own (Orca's
settings file in their data folder): every line of the demo is said at that
rate and pitch.

With --from-menu the demo is played as a newcomer meets it in the installed
program: the client starts on an empty home folder, and the player chooses
"Play the Demo" in the login dialog's Advanced menu (Alt+V, D); the demo
server comes from the client's own tree. Afterwards nothing of the demo is
among the player's saved servers or keyring entries, and closing the client
(Alt+F4, Alt+Y) stops the server and removes the demo's settings.

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus).
Usage: demo_game.py --root SOURCE_FOLDER --build BUILD_FOLDER [--client BIN --server BIN] [--from-menu]
                    [--login-only [--read-rules]]
(--desktop-action starts the program as the desktop entry's "Play the Demo"
action does, `tarvoss --demo`, straight into the demo.)
(--client and --server run other binaries, such as those of an unpacked
package; --login-only stops after the greeting and the first sounds;
--read-rules then opens the rules, a Markdown document, and reads them.)
"""
import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

import keyboard_session as ks
from keyboard_session import Failure, wait_until
from gi.repository import Gdk


class BriskSpeech(ks.Speech):
    """The real speech-dispatcher, with a voice quick enough that a whole game's lines are said in seconds."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "speech.log")
        self.address = "unix_socket:" + os.path.join(folder, "speechd.sock")
        env = dict(os.environ, TARVOSS_VOICE_MS_PER_CHAR="2")
        self.process = subprocess.Popen(["sh", ks.SPEECHD_STARTER, folder], env=env, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(folder, "speechd.sock")) or self.process.poll() is not None,
                   "speech-dispatcher to start")
        if self.process.poll() is not None:
            raise Failure("speech-dispatcher ended at start with code %d" % self.process.returncode)


# The player's voice in Orca's settings, and what speech-dispatcher is given for
# it (Orca's scales mapped as Orca maps them): rate 85 -> 72, pitch 7 -> 50, gain 8 -> 85.
PLAYER_ORCA_SETTINGS = {"general": {"voices": {"default": {"established": True, "rate": 85, "average-pitch": 7,
                                                           "gain": 8}}},
                        "profiles": {"default": {}}, "pronunciations": {}, "keybindings": {}}
PLAYER_VOICE = "rate=72 pitch=50 volume=85"


def player_data_folder(scratch):
    """The player's own XDG data folder, with their Orca settings."""
    data = os.path.join(scratch, "player", "data")
    os.makedirs(os.path.join(data, "orca"))
    with open(os.path.join(data, "orca", "user-settings.conf"), "w") as f:
        json.dump(PLAYER_ORCA_SETTINGS, f)
    return data


def check_voice(speech, text):
    """`text` was said in the player's voice (the logging voice writes a "with" line before each text)."""
    with open(speech.log, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith("begin ") and line.split(" ", 2)[2] == text:
            voice = lines[i - 1] if i and lines[i - 1].startswith("with ") else "(no voice line)"
            if PLAYER_VOICE not in voice:
                raise Failure("%r was said with %s, not the player's voice (%s)" % (text, voice, PLAYER_VOICE))
            return
    raise Failure("%r was never said" % text)


def keyring_entries():
    """The client's entries in the session's keyring, as secret-tool lists them."""
    found = subprocess.run(["secret-tool", "search", "--all", "xdg:schema", "org.tarvoss.Client.Credential"],
                           capture_output=True, text=True)
    return sorted(l for l in (found.stdout + found.stderr).splitlines() if l.startswith("attribute."))


def count(pattern, text):
    return len(re.findall(pattern, text, re.M))


def play(args, scratch):
    demo_dir = os.path.join(scratch, "demo")
    client_log = os.path.join(scratch, "client.log")
    speech = BriskSpeech(os.path.join(scratch, "speech"))
    if args.from_menu:
        return play_from_menu(args, scratch, speech)
    env = dict(os.environ, SPEECHD_ADDRESS=speech.address, TARVOSS_DEMO_KEEP=demo_dir, TARVOSS_SOUND_REPORT="1",
               XDG_DATA_HOME=player_data_folder(scratch),
               # Dice Bot's turn is paced for a listener; a brisk pace keeps the game short here.
               TARVOSS_DEMO_SERVER_ARGS="--seed 5 --target 20 --bot-pace 200")
    if args.server:
        env["TARVOSS_DEMO_SERVER"] = args.server
    env.update(ks.sanitizer_options_for_webkit(env, scratch))
    command = ["bash", os.path.join(args.root, "scripts", "demo"), args.build] + ([args.client] if args.client else [])
    with open(client_log, "w") as log:
        demo = subprocess.Popen(command, env=env,
                                start_new_session=True, stdout=log, stderr=subprocess.STDOUT)
    state = {"speech": speech, "demo": demo, "app": None, "log": client_log, "demo_dir": demo_dir,
             "login_only": args.login_only, "read_rules": args.read_rules}
    try:
        run(state)
    finally:
        ks.stop_group(demo)
        speech.stop()
    return state


def play_from_menu(args, scratch, speech):
    """The installed client on an empty home folder; the demo from the login dialog's Advanced menu."""
    home = os.path.join(scratch, "player", "home")
    os.makedirs(home)
    runtime = os.path.join(scratch, "player", "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, SPEECHD_ADDRESS=speech.address, TARVOSS_SOUND_REPORT="1", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=player_data_folder(scratch), XDG_RUNTIME_DIR=runtime)
    env.update(ks.sanitizer_options_for_webkit(env, scratch))
    client_log = os.path.join(scratch, "client.log")
    keyring_before = keyring_entries()
    with open(client_log, "w") as log:
        command = [args.client or os.path.join(args.build, "src", "tarvoss")] + (["--demo"] if args.desktop_action else [])
        client = subprocess.Popen(command, env=env, cwd=scratch, start_new_session=True,
                                  stdout=log, stderr=subprocess.STDOUT)
    state = {"speech": speech, "demo": client, "app": None, "log": client_log, "home": home, "runtime": runtime,
             "login_only": True, "read_rules": args.read_rules, "from_menu": True, "keyring": keyring_before,
             "desktop_action": args.desktop_action}
    try:
        run(state)
    finally:
        ks.stop_group(client)
        speech.stop()
    return state


def gone(demo):
    if demo.poll() is not None:
        raise Failure("the demo ended early with code %s" % demo.returncode)
    return None


def run(state):
    speech, demo = state["speech"], state["demo"]
    app = state["app"] = wait_until(lambda: ks.application(demo.pid) or gone(demo), "the client's windows")

    if state.get("desktop_action"):
        pass  # "tarvoss --demo" goes straight to the demo
    elif state.get("from_menu"):
        login = wait_until(lambda: ks.showing_window(app, "Tarvoss Login") or gone(demo), "the login dialog")
        # A newcomer's login dialog, as always: empty, the focus on Add Server.
        wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Add Server" else None)(ks.focused(login)),
                   "focus on Add Server")
        ks.chord(Gdk.KEY_Alt_L, Gdk.KEY_v)
        wait_until(lambda: any(ks.role(n) == "menu item" and ks.name(n) == "Play the Demo"
                               and ks.has(n, ks.Atspi.StateType.SHOWING)
                               for w in ks.children(app) if w is not None for n in ks.descendants(w)) or gone(demo),
                   "the Advanced menu with Play the Demo")
        ks.press(Gdk.KEY_d)
    else:
        # The login dialog opens with the demo account selected: Enter logs in.
        login = wait_until(lambda: ks.showing_window(app, "Tarvoss Login") or gone(demo), "the login dialog")
        wait_until(lambda: (lambda f: f if f is not None and "Player" in ks.name(f) else None)(ks.focused(login)),
                   "focus on the demo account")
        ks.press(Gdk.KEY_Return)

    main = wait_until(lambda: ks.showing_window(app, "Tarvoss 11") or gone(demo), "the main window")
    greeting = speech.heard(lambda t: t.startswith("Welcome to the Tarvoss demo, Player!"), "the demo's greeting")
    check_voice(speech, greeting)
    wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Play Pig against Dice Bot" else None)(
        ks.focused(main)), "focus on the first row of the main menu")

    def report():
        with open(state["log"], encoding="utf-8", errors="replace") as f:
            return f.read()

    def check_sounds(sounds):
        for sound in sounds:
            wait_until(lambda: ("sound played %s " % sound) in report(), "the sound " + sound)
        # Each report line carries the mixer's peak so far: a later line shows what the earlier sounds did.
        wait_until(lambda: max([float(p) for p in re.findall(r"mixer peak so far ([0-9.]+)", report())] or [0]) >= 0.01,
                   "a sound to leave the mixer")

    if state["login_only"]:
        ks.press(Gdk.KEY_Down)  # the next row's own sound
        check_sounds(("open.ogg", "welcome.ogg", "demo/select_rules.ogg"))
        if state["read_rules"]:
            read_rules(state, app, main)
        if state.get("from_menu"):
            return close_installed_client(state, main)
        return quit_with_client(state, app)

    # Sit down at a table: its menu takes the focus.
    ks.press(Gdk.KEY_Return)
    wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Roll the die" else None)(ks.focused(main)),
               "the table's menu")
    history = ks.find(main, lambda n: ks.name(n) == "History" and ks.role(n) == "text", "the history box")

    # Roll, hold, roll, hold... each key answered before the next; a game to 20 ends well within 200 moves.
    moves = r"^(You roll|You hold|Dice Bot wins|You win)"
    result = None
    for move in range(200):
        before = count(moves, ks.text_of(history))
        ks.press(ord("h") if move % 2 else ord("r"))
        wait_until(lambda: count(moves, ks.text_of(history)) > before or gone(demo), "the answer to move %d" % move)
        found = re.search(r"^(You win, \d+ to \d+!|Dice Bot wins, \d+ to \d+\.)$", ks.text_of(history), re.M)
        if found:
            result = found.group(1)
            break
    if result is None:
        raise Failure("the game did not end within 200 moves")
    speech.heard(lambda t: t == result, "the game's result")
    # Back in the main menu, on the row that starts another game.
    wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Play Pig against Dice Bot" else None)(
        ks.focused(main)), "the main menu after the game")

    # The generated pack was found and went through the mixer.
    check_sounds(("open.ogg", "welcome.ogg", "demo/roll.ogg", "demo/bank.ogg", "notify.ogg"))
    quit_with_client(state, app)


def read_rules(state, app, main):
    """Enter on "Read the rules" shows them in the document viewer, its web view made by the module the
    client loads on first use; Escape closes it and the menu has the focus again."""
    demo = state["demo"]
    wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Read the rules" else None)(ks.focused(main)),
               "focus on the rules row")
    ks.press(Gdk.KEY_Return)
    rules = wait_until(lambda: ks.showing_window(app, "Rules of Pig") or gone(demo), "the rules' window")
    phrase = "A dice game for two"
    ks.find(rules, lambda n: phrase in ks.text_of(n) or phrase in ks.name(n), "the rules' text in the viewer")
    ks.press(Gdk.KEY_Escape)
    wait_until(lambda: ks.showing_window(app, "Rules of Pig") is None or gone(demo), "the rules to close")
    wait_until(lambda: (lambda f: f if f is not None and ks.name(f) == "Read the rules" else None)(ks.focused(main)),
               "focus back on the rules row")


def quit_with_client(state, app):
    """The client quits; the demo server stops with it."""
    demo = state["demo"]
    with open(os.path.join(state["demo_dir"], "server.out")) as f:
        port = int(re.search(r"listening (\d+)", f.read()).group(1))
    os.kill(app.get_process_id(), signal.SIGTERM)
    try:
        demo.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("the demo did not end with the client")
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            raise Failure("the demo server still listens after the client quit")


def close_installed_client(state, main):
    """Alt+F4 and Yes close the client; the demo server stops with it, its settings go, and none of it was saved
    among the player's."""
    client = state["demo"]
    history = ks.find(main, lambda n: ks.name(n) == "History" and ks.role(n) == "text", "the history box")
    found = re.search(r"Connected to ws://127\.0\.0\.1:(\d+)", ks.text_of(history))
    if not found:
        raise Failure("the history names no demo server: %r" % ks.text_of(history)[:500])
    port = int(found.group(1))
    ks.chord(Gdk.KEY_Alt_L, Gdk.KEY_F4)
    wait_until(lambda: any(ks.role(w) == "alert" and ks.has(w, ks.Atspi.StateType.SHOWING)
                           for w in ks.children(state["app"]) if w is not None) or gone(client),
               "the question whether to exit")
    ks.chord(Gdk.KEY_Alt_L, Gdk.KEY_y)
    try:
        code = client.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("the client did not end after Alt+F4 and Yes")
    if code != 0:
        raise Failure("the client ended with code %d" % code)
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            raise Failure("the demo server still listens after the client ended")
    left = [n for n in os.listdir(state["runtime"]) if n.startswith("tarvoss-demo")]
    if left:
        raise Failure("the demo's settings were left in the runtime folder: %r" % left)
    identities = os.path.join(state["home"], ".tarvoss", "identities.json")
    if os.path.exists(identities):
        with open(identities, encoding="utf-8") as f:
            saved = f.read()
        if "Tarvoss demo" in saved or "Player" in saved:
            raise Failure("the demo was saved among the player's servers: " + saved[:500])
    if keyring_entries() != state["keyring"]:
        raise Failure("the demo left entries in the player's keyring: %r" % keyring_entries())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--client")
    parser.add_argument("--server")
    parser.add_argument("--login-only", action="store_true")
    parser.add_argument("--from-menu", action="store_true")
    parser.add_argument("--desktop-action", action="store_true", help="with --from-menu: start it as tarvoss --demo")
    parser.add_argument("--read-rules", action="store_true")
    args = parser.parse_args()
    args.root, args.build = os.path.abspath(args.root), os.path.abspath(args.build)
    if not os.environ.get("DISPLAY") or not Gdk.init_check([])[0]:
        print("needs a display and a D-Bus session (run it through scripts/test)")
        return 1
    window_manager = ks.start_window_manager()
    with tempfile.TemporaryDirectory(prefix="tarvoss-demo-test-") as scratch:
        try:
            play(args, scratch)
            print("demo game passed")
            return 0
        except Failure as failure:
            print("FAILED:", failure)
            for name in ("speech/speech.log", "client.log", "demo/server.log"):
                path = os.path.join(scratch, name)
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        print("-- %s --" % name)
                        print(f.read()[-6000:])
            return 1
        finally:
            window_manager.terminate()
            window_manager.wait()


if __name__ == "__main__":
    sys.exit(main())
