"""Prints the label of every menu item showing in the widget's process, one per line, as the
accessibility bus (AT-SPI) carries them: the items of a context menu the web view has popped
up. Nothing printed: no menu is open. Start the widget without NO_AT_BRIDGE for it to be seen.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = "app.velmora.velmorawidget"
MENU_ROLES = {"menu item", "check menu item", "radio menu item"}


def walk(node, depth=0):
    try:
        role = node.get_role_name()
        showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
        name = node.get_name()
    except gi.repository.GLib.Error:
        return
    if role in MENU_ROLES and showing:
        print(name)
    if depth > 16:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1)


def main():
    desktop = Atspi.get_desktop(0)
    found = False
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP:
            found = True
            walk(app)
    if not found:
        print(f"{APP} is not on the accessibility bus", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
