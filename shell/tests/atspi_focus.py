#!/usr/bin/python3
"""Reads what a screen reader hears of a program, through the accessibility
bus of the session bus at DBUS_SESSION_BUS_ADDRESS. Prints one JSON object:
the focused accessible of the application whose process id is the argument
(its role, name, description and object attributes) with the same of its
parent, or null while nothing of that application has the focus."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:  # an application that has just ended
            continue
    return None


def focused(node):
    """The innermost focused accessible at or below node: the window's web
    view has the focus, and inside it the element the page focused."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None and (found := focused(child)) is not None:
            return found
    return node if node.get_state_set().contains(Atspi.StateType.FOCUSED) else None


def heard(node):
    return {"role": node.get_role_name(), "name": node.get_name(),
            "description": node.get_description(), "attributes": node.get_attributes() or {}}


def main():
    app = application(int(sys.argv[1]))
    node = focused(app) if app is not None else None
    if node is None:
        print("null")
        return
    found = heard(node)
    parent = node.get_parent()
    found["parent"] = heard(parent) if parent is not None else None
    print(json.dumps(found))


if __name__ == "__main__":
    main()
