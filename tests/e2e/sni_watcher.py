#!/usr/bin/python3
"""A minimal StatusNotifierWatcher with a host, as a desktop panel provides one.

With it on the session bus an indicator registers its item here instead of falling back to
an XEmbed tray icon, as on a desktop with a panel. Each registration is printed on standard
output ("item NAME PATH"), so a test can see that the tray icon reached the panel.

  sni_watcher.py        runs until killed; prints "ready" once it owns its bus name
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item registers either its bus name or its object path (then the sender is the
        # bus name).
        item = service if service.startswith(":") or "." in service.split("/")[0] else sender
        object_path = service if service.startswith("/") else "/StatusNotifierItem"
        entry = f"{item}{object_path}"
        if entry not in items:
            items.append(entry)
        print(f"item {item} {object_path}", flush=True)
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (entry,)))
        invocation.return_value(None)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(connection, name):
        connection.register_object(PATH, info.interfaces[0], on_call, on_get, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("cannot own " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
