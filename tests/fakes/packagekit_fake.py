#!/usr/bin/python3
"""A stand-in for the PackageKit daemon on a private bus, for the update tests.

    packagekit_fake.py BUS_ADDRESS STATE_DIR

Owns org.freedesktop.PackageKit on the bus at BUS_ADDRESS and serves CreateTransaction and, on each transaction,
SetHints and InstallFiles. Each InstallFiles call is written to STATE_DIR/asked.jsonl (its flags, paths and hints,
and the SHA-256 of each file as it was when asked); its answer is read from STATE_DIR/outcome, a JSON object:
  {"error": [code, "details"]}   ErrorCode(code, details), then Finished(failed)
  {"exit": n}                    Finished(n) (1 success, 3 cancelled), after an ErrorCode when "error" is given
  {"reply_error": "name"}        the InstallFiles call itself answers this D-Bus error
  {"vanish": true}               the service leaves the bus without finishing
An absent outcome file finishes with success. STATE_DIR/ready appears once the name is owned.
"""
import hashlib
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.PackageKit"
TRANSACTION = "org.freedesktop.PackageKit.Transaction"


class PackageKitError(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text)
        self._dbus_error_name = name


def sha256(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        return "unreadable: %s" % e


class Transaction(dbus.service.Object):
    def __init__(self, bus, path, daemon):
        super().__init__(bus, path)
        self.daemon = daemon
        self.hints = []

    @dbus.service.method(TRANSACTION, in_signature="as", out_signature="")
    def SetHints(self, hints):
        self.hints = [str(h) for h in hints]

    @dbus.service.method(TRANSACTION, in_signature="tas", out_signature="")
    def InstallFiles(self, flags, paths):
        paths = [str(p) for p in paths]
        record = {"flags": int(flags), "paths": paths, "hints": self.hints, "sha256": [sha256(p) for p in paths]}
        with open(os.path.join(self.daemon.state, "asked.jsonl"), "a") as log:
            log.write(json.dumps(record) + "\n")
        outcome = self.daemon.outcome()
        if "reply_error" in outcome:
            raise PackageKitError(outcome["reply_error"], "refused by the fake")
        GLib.idle_add(self.answer, outcome)

    def answer(self, outcome):
        if outcome.get("vanish"):
            self.daemon.loop.quit()
            return False
        if "error" in outcome:
            code, details = outcome["error"]
            self.ErrorCode(dbus.UInt32(code), details)
        self.Finished(dbus.UInt32(outcome.get("exit", 2 if "error" in outcome else 1)), dbus.UInt32(5))
        return False

    @dbus.service.signal(TRANSACTION, signature="us")
    def ErrorCode(self, code, details):
        pass

    @dbus.service.signal(TRANSACTION, signature="uu")
    def Finished(self, exit, runtime):
        pass


class Daemon(dbus.service.Object):
    def __init__(self, bus, state, loop):
        super().__init__(bus, "/org/freedesktop/PackageKit")
        self.bus = bus
        self.state = state
        self.loop = loop
        self.count = 0
        self.transactions = []

    def outcome(self):
        try:
            with open(os.path.join(self.state, "outcome")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    @dbus.service.method(NAME, in_signature="", out_signature="o")
    def CreateTransaction(self):
        self.count += 1
        path = "/%d_fake" % self.count
        self.transactions.append(Transaction(self.bus, path, self))
        return dbus.ObjectPath(path)


def main():
    address, state = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (kept while the loop runs)
    Daemon(bus, state, loop)
    open(os.path.join(state, "ready"), "w").close()
    loop.run()


if __name__ == "__main__":
    main()
