#!/usr/bin/python3
"""Reads and clicks the tray menu that an indicator exports on the session bus.

The tray icon is a StatusNotifierItem whose menu is a com.canonical.dbusmenu object; this is
what a panel shows, so reading it is reading the menu as the user sees it.

  tray_menu.py items            one line per top-level item: id, kind, toggle state, label
  tray_menu.py click LABEL      sends the "clicked" event to the item with that label
  tray_menu.py wait SECONDS     waits until an indicator's menu is on the bus

Exit status 0 on success, 1 when no indicator or no such item is found, 2 on a usage error.
"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM_ROOT = "/org/ayatana/NotificationItem"
SNI = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(connection, name, path, interface, method, args, reply):
    return connection.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()


def child_nodes(connection, name, path):
    try:
        (xml,) = call(connection, name, path, "org.freedesktop.DBus.Introspectable",
                      "Introspect", None, "(s)")
    except GLib.Error:
        return []
    info = Gio.DBusNodeInfo.new_for_xml(xml)
    return [node.path for node in info.nodes]


def find_menu(connection):
    """(bus name, menu object path) of the first indicator found, or None."""
    (names,) = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "ListNames", None, "(as)")
    for name in names:
        if not name.startswith(":"):
            continue
        for item in child_nodes(connection, name, ITEM_ROOT):
            path = ITEM_ROOT + "/" + item
            try:
                (menu,) = call(connection, name, path, "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", (SNI, "Menu")), "(v)")
            except GLib.Error:
                continue
            return name, menu
    return None


def top_level_items(connection, name, menu):
    _revision, layout = call(connection, name, menu, DBUSMENU, "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _root_id, _root_props, children = layout
    items = []
    for child in children:
        item_id, props, _grandchildren = child
        if not props.get("visible", True):
            continue
        items.append({
            "id": item_id,
            "kind": props.get("type", "standard"),
            "toggle": props.get("toggle-type", ""),
            "state": props.get("toggle-state", -1),
            "enabled": props.get("enabled", True),
            "label": props.get("label", ""),
        })
    return items


def main(argv):
    if len(argv) < 2 or argv[1] not in ("items", "click", "wait"):
        print(__doc__, file=sys.stderr)
        return 2
    connection = bus()
    if argv[1] == "wait":
        deadline = time.monotonic() + float(argv[2] if len(argv) > 2 else 10)
        while time.monotonic() < deadline:
            if find_menu(connection):
                return 0
            time.sleep(0.2)
        print("no indicator menu on the session bus", file=sys.stderr)
        return 1
    found = find_menu(connection)
    if not found:
        print("no indicator menu on the session bus", file=sys.stderr)
        return 1
    name, menu = found
    items = top_level_items(connection, name, menu)
    if argv[1] == "items":
        for item in items:
            state = {0: "off", 1: "on"}.get(item["state"], "-") if item["toggle"] else "-"
            enabled = "" if item["enabled"] else " (disabled)"
            print(f'{item["id"]}\t{item["kind"]}\t{item["toggle"] or "-"}\t{state}\t'
                  f'{item["label"]}{enabled}')
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    matches = [item for item in items if item["label"].replace("_", "") == argv[2]]
    if not matches:
        print(f"no menu item labelled {argv[2]!r}", file=sys.stderr)
        return 1
    call(connection, name, menu, DBUSMENU, "Event",
         GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0),
                                 int(time.time()) & 0xFFFFFFFF)), "()")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
