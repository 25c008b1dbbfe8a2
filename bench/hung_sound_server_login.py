#!/usr/bin/python3
"""A timed run of the real client with the desktop's sound server hung: Debian's
PipeWire, WirePlumber and pipewire-pulse on a private runtime folder, with
`pipewire` stopped by SIGSTOP before the client starts (a stuck server keeps
its socket and answers nothing). The demo (scripts/demo) opens the login
dialog with its account selected; Return logs in. Prints the time from
Return to the main window on the accessibility bus, and whether its history
says that game audio is lost.

Runs inside the test session: TARVOSS_TEST_SHELL=script.sh bash scripts/test, script.sh running /usr/bin/python3 bench/hung_sound_server_login.py
Usage: hung_sound_server_login.py [--root SOURCE_FOLDER] [--build BUILD_FOLDER] [--runs N]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))

import keyboard_session as ks  # noqa: E402
from demo_game import BriskSpeech  # noqa: E402
from gi.repository import Gdk  # noqa: E402

SINK = """context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "tarvoss-bench-sink"
      node.description = "Bench sink"
      media.class = Audio/Sink
      object.linger = true
      audio.position = [ FL FR ]
      audio.rate = 48000
      priority.driver = 20000
      priority.session = 20000
    }
  }
]
"""


class SoundServer:
    """PipeWire with WirePlumber and its PulseAudio server, as on a desktop."""

    def __init__(self, folder):
        self.folder = folder
        for sub in ("run", "home", "config/pipewire/pipewire.conf.d", "state", "data", "logs"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(os.path.join(folder, "run"), 0o700)
        with open(os.path.join(folder, "config/pipewire/pipewire.conf.d/90-sink.conf"), "w") as f:
            f.write(SINK)
        self.run = os.path.join(folder, "run")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.run, HOME=os.path.join(folder, "home"),
                        XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_STATE_HOME=os.path.join(folder, "state"),
                        XDG_DATA_HOME=os.path.join(folder, "data"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.run, "bus"))
        self.processes = []
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + os.path.join(self.run, "bus")])
        ks.wait_until(lambda: os.path.exists(os.path.join(self.run, "bus")), "dbus-daemon")
        self.pipewire = self.start(["pipewire"])
        ks.wait_until(lambda: os.path.exists(os.path.join(self.run, "pipewire-0")), "pipewire")
        self.start(["wireplumber"])
        self.start(["pipewire-pulse"])
        ks.wait_until(lambda: os.path.exists(os.path.join(self.run, "pulse", "native")) and self.sink_is_default(),
                      "the sink to be the default")

    def start(self, argv):
        log = open(os.path.join(self.folder, "logs", argv[0] + ".log"), "w")
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(process)
        return process

    def sink_is_default(self):
        out = subprocess.run(["pactl", "get-default-sink"], env=self.env, capture_output=True, text=True, timeout=5)
        return "tarvoss-bench-sink" in out.stdout

    def stop(self):
        for process in reversed(self.processes):
            process.send_signal(signal.SIGCONT)
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def one_run(args, scratch, index):
    server = SoundServer(os.path.join(scratch, "sound-%d" % index))
    speech = BriskSpeech(os.path.join(scratch, "speech-%d" % index))
    demo = None
    try:
        server.pipewire.send_signal(signal.SIGSTOP)
        env = dict(os.environ, SPEECHD_ADDRESS=speech.address, XDG_RUNTIME_DIR=server.run)
        for name in ("SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE"):
            env.pop(name, None)
        log = open(os.path.join(scratch, "client-%d.log" % index), "w")
        demo = subprocess.Popen(["bash", os.path.join(args.root, "scripts", "demo"), args.build], env=env,
                                start_new_session=True, stdout=log, stderr=subprocess.STDOUT)
        app = ks.wait_until(lambda: ks.application(demo.pid), "the client's windows")
        login = ks.wait_until(lambda: ks.showing_window(app, "Tarvoss Login"), "the login dialog")
        ks.wait_until(lambda: (lambda f: f if f is not None and "Player" in ks.name(f) else None)(ks.focused(login)),
                      "focus on the demo account")
        pressed = time.monotonic()
        ks.press(Gdk.KEY_Return)
        # Polled every 50 ms: the figure is good to that.
        ks.wait_until(lambda: ks.showing_window(app, "Tarvoss 11") or demo.poll() is not None, "the main window",
                      deadline=120)
        shown = time.monotonic() - pressed
        history = ""
        try:
            main = ks.showing_window(app, "Tarvoss 11")
            box = ks.find(main, lambda n: ks.name(n) == "History" and ks.role(n) == "text", "the history box")
            history = ks.wait_until(lambda: (lambda t: t if "Game audio lost" in t else None)(ks.text_of(box)),
                                    "the history's lost line", deadline=10)
        except ks.Failure:
            pass
        print("run %d: Return to the main window %.0f ms; history says game audio lost: %s" %
              (index, shown * 1000, "yes" if "Game audio lost" in history else "no"))
    finally:
        if demo is not None:
            ks.stop_group(demo)
        speech.stop()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(HERE, ".."))
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.root, args.build = os.path.abspath(args.root), os.path.abspath(args.build)
    window_manager = ks.start_window_manager()
    try:
        with tempfile.TemporaryDirectory(prefix="tarvoss-hung-sound-") as scratch:
            for index in range(args.runs):
                one_run(args, scratch, index)
        return 0
    except ks.Failure as failure:
        print("FAILED:", failure)
        return 1
    finally:
        window_manager.terminate()
        window_manager.wait()


if __name__ == "__main__":
    sys.exit(main())
