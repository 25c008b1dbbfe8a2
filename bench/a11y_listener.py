#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does, so the client
sends its accessibility events during a benchmark; prints how many of each
kind arrived when it is stopped (SIGTERM)."""
import collections
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = ["object:state-changed", "object:active-descendant-changed", "object:selection-changed",
          "object:children-changed", "object:property-change", "object:text-changed",
          "object:text-caret-moved", "object:visible-data-changed", "object:model-changed",
          "window:activate", "window:create", "focus:"]

counts = collections.Counter()


def on_event(event):
    counts[event.type] += 1


def stop(*_):
    for kind, n in sorted(counts.items()):
        print("%8d  %s" % (n, kind))
    sys.stdout.flush()
    Atspi.event_quit()


listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
print("listening", flush=True)
Atspi.event_main()
