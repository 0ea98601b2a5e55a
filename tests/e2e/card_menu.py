#!/usr/bin/python3
"""Reads and clicks the menu open in the widget's process over the accessibility bus (AT-SPI):
the menu a right click on the card opens, as the user sees it.

  card_menu.py items            one line per item showing, top to bottom; a separator is "---"
  card_menu.py checked LABEL    exit status 0 when the check item LABEL shows checked
  card_menu.py click LABEL      activates the item LABEL, as a click on it would

Exit status 0 on success, 1 when the widget or the item is not found (or LABEL is not
checked), 2 on a usage error. Start the widget without NO_AT_BRIDGE for it to be seen.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP = "app.velmora.velmorawidget"
ITEM_ROLES = {"menu item", "check menu item", "radio menu item"}


def showing_items(node, parent_role="", depth=0):
    """(label, accessible) of each menu item and separator showing under `node`, in order."""
    try:
        role = node.get_role_name()
        showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
        name = node.get_name()
    except GLib.Error:
        return []
    found = []
    if showing and role in ITEM_ROLES:
        found.append((name, node))
    elif showing and role == "separator" and parent_role == "menu":
        found.append(("---", node))
    if depth > 16:
        return found
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found += showing_items(child, role, depth + 1)
    return found


def widget_items():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP:
            return showing_items(app)
    return None


def main(argv):
    if len(argv) < 2 or argv[1] not in ("items", "checked", "click") or \
            (argv[1] != "items" and len(argv) != 3):
        print(__doc__, file=sys.stderr)
        return 2
    items = widget_items()
    if items is None:
        print(f"{APP} is not on the accessibility bus", file=sys.stderr)
        return 1
    if argv[1] == "items":
        for label, _ in items:
            print(label)
        return 0
    matching = [node for label, node in items if label == argv[2] and label != "---"]
    if not matching:
        print(f"no item {argv[2]!r} showing", file=sys.stderr)
        return 1
    if argv[1] == "checked":
        return 0 if matching[0].get_state_set().contains(Atspi.StateType.CHECKED) else 1
    item = matching[0]
    if item.get_n_actions() == 0 or not item.do_action(0):
        print(f"the item {argv[2]!r} cannot be activated", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
