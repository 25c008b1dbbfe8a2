#!/usr/bin/python3
"""Two copies of the real client on one home folder, as a player who starts it twice meets them.

Copy A starts on a home folder with a saved server and shows its login dialog, with Orca listening. Copy B
starts on the same home folder: it must end at once (code 0) without touching the settings, and copy A must
come to the front and tell why, in a box Orca reads out. Copy A's files are unchanged by B. A third start
after A ended runs normally (the lock went with A).

Runs inside the test session (Xvfb, private D-Bus with its accessibility bus).
Usage: second_copy.py --client BIN --server BIN
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_session as ks  # noqa: E402
from keyboard_session import Failure  # noqa: E402

ALREADY_RUNNING = ("Tarvoss is already running, and this is its window. A second copy was not started, so that "
                   "neither copy overwrites what the other saved.")
IDENTITIES = {
    "last_server_id": "S1",
    "servers": {"S1": {"server_id": "S1", "name": "First", "host": "127.0.0.1", "port": 8000, "notes": "",
                       "accounts": {}, "last_account_id": None}},
}


class TwoCopies(ks.Session):
    def start(self):
        settings = os.path.join(self.home, ".tarvoss")
        os.makedirs(settings)
        with open(os.path.join(settings, "identities.json"), "w") as f:
            json.dump(IDENTITIES, f, indent=2)
        self.start_desktop()
        self.start_client()

    def environment(self):
        home = self.home
        return dict(os.environ, HOME=home, SPEECHD_ADDRESS=self.speech.address,
                    XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                    XDG_CACHE_HOME=os.path.join(home, ".cache"))


def settings_files(session):
    folder = os.path.join(session.home, ".tarvoss")
    found = {}
    for entry in sorted(os.listdir(folder)):
        with open(os.path.join(folder, entry), "rb") as f:
            found[entry] = f.read()
    return found


def run(session):
    session.window("Tarvoss Login")
    before = settings_files(session)
    second = subprocess.run(session.args.client, shell=True, env=session.environment(), cwd=session.scratch,
                            capture_output=True, text=True, timeout=ks.DEADLINE)
    if second.returncode != 0:
        raise Failure("the second copy ended with code %d: %s" % (second.returncode, second.stdout + second.stderr))
    if "already running" not in second.stdout:
        raise Failure("the second copy did not say why it ended: %r" % second.stdout)
    # The running copy comes to the front and the player hears why.
    session.message_box(ALREADY_RUNNING)
    session.speech.heard(lambda said: "A second copy was not started" in said, "why no second copy started")
    if settings_files(session) != before:
        raise Failure("the second copy changed the settings files")
    if session.client.poll() is not None:
        raise Failure("the running copy ended")


def main():
    args = ks.session_arguments()
    with tempfile.TemporaryDirectory(prefix="tarvoss-second-copy-") as scratch:
        session = TwoCopies(args, scratch)
        try:
            session.start()
            run(session)
            # Once the first copy has ended, the next start is a first copy again.
            ks.stop_group(session.client)
            session.start_client()
            session.window("Tarvoss Login")
        except Failure as failure:
            ks.print_failure(session, scratch, failure)
            return 1
        finally:
            session.stop()
    print("a second copy on one home folder raised the first and ended; the player heard why")
    return 0


if __name__ == "__main__":
    sys.exit(main())
