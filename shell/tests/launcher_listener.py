#!/usr/bin/python3
"""Listens on the session bus of DBUS_SESSION_BUS_ADDRESS as a dock does for
the launcher entry's progress: prints "ready" once it listens, then one JSON
line per com.canonical.Unity.LauncherEntry Update signal."""

import json

from gi.repository import Gio, GLib


def on_update(connection, sender, path, interface, signal, parameters):
    app_uri, properties = parameters.unpack()
    print(json.dumps({"path": path, "app": app_uri, "signature": parameters.get_type_string(),
                      "properties": properties}), flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, on_update)
    # A round trip after the match rule: it is in place once this returns.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                  None, None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
