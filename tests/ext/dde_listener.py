#!/usr/bin/python3
"""Stands in for a program the browser talks to: owns BUS_NAME on the
session bus, prints every call it gets a line each and answers requests
with the integer given for their topic (TOPIC=N, default 0) or with a
string (TOPIC=s:TEXT).

With --out=FILE the lines go to FILE instead, the first one "pid N" (for
a listener the browser starts itself, whose output nobody else sees).

An item of "^" and a path is read from that file (printed as "file TEXT")
and the file removed, as such clients do.
"""
import os
import struct
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

INTERFACE = "org.tarvo.dde.Service"


OUT = sys.stdout


def say(*parts):
    print(" ".join(parts), file=OUT, flush=True)


class Service(dbus.service.Object):
    def __init__(self, bus, replies):
        super().__init__(bus, "/org/tarvo/dde")
        self.replies = replies

    def show(self, kind, topic, item):
        say(kind, topic, item)
        if item.startswith("^"):
            with open(item[1:]) as f:
                say("file", f.read())
            os.remove(item[1:])

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="ay")
    def Request(self, topic, item):
        self.show("request", str(topic), str(item))
        value = self.replies.get(str(topic), 0)
        if isinstance(value, str):
            return dbus.ByteArray(value.encode("latin-1") + b"\0")
        return dbus.ByteArray(struct.pack("<i", value))

    @dbus.service.method(INTERFACE, in_signature="ssay", out_signature="")
    def Poke(self, topic, item, data):
        self.show("poke", str(topic), str(item))
        if data:
            say("data", bytes(data).decode("latin-1").replace("\r", "").replace("\n", "|"))

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="b")
    def Connect(self, topic):
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    global OUT
    replies = {}
    for arg in sys.argv[2:]:
        if arg.startswith("--out="):
            OUT = open(arg[6:], "a")
            say("pid", str(os.getpid()))
            continue
        topic, _, value = arg.partition("=")
        replies[topic] = value[2:] if value.startswith("s:") else int(value, 0)
    name = dbus.service.BusName(sys.argv[1], bus, do_not_queue=True)
    service = Service(bus, replies)
    say("listening", name.get_name())
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
