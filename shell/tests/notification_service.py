#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus of
DBUS_SESSION_BUS_ADDRESS: owns org.freedesktop.Notifications, prints "ready"
once it does, then one JSON line per notification it is sent."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""

sent = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global sent
    if method == "Notify":
        app_name, _, icon, summary, body, _, hints, _ = parameters.unpack()
        sent += 1
        print(json.dumps({"app_name": app_name, "icon": icon, "summary": summary, "body": body,
                          "desktop_entry": hints.get("desktop-entry")}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (sent,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "mivora-tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()
    sys.exit("lost the name org.freedesktop.Notifications")


if __name__ == "__main__":
    main()
