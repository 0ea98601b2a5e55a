"""Reads the widget's accessibility tree over AT-SPI, as a screen reader would.

    page_atspi.py tree            every node of the widget's page, one per line:
                                  role <TAB> name <TAB> text <TAB> x,y,w,h <TAB> states
    page_atspi.py click NAME      presses the centre of the first node named NAME (in any
                                  case) with the pointer: extents from AT-SPI, click by xdotool

Runs with Debian's python3 and its GObject bindings (python3-gi, gir1.2-atspi-2.0).
Exit status 1 when the widget is not on the accessibility bus or the node is missing.
"""

import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = ("focusable", "focused", "pressed", "checked", "editable", "showing")


def widget():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        # The program names itself by its application id.
        if app is not None and app.get_name() == "app.velmora.velmorawidget":
            return app
    return None


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def extents_of(node):
    if "Component" not in node.get_interfaces():
        return None
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def walk(node, out):
    states = node.get_state_set()
    flags = [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))]
    out.append((node.get_role_name(), node.get_name() or "", text_of(node), extents_of(node), flags))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, out)


def nodes():
    app = widget()
    if app is None:
        sys.exit("the widget is not on the accessibility bus")
    out = []
    walk(app, out)
    return out


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else "tree"
    if command == "tree":
        for role, name, text, box, flags in nodes():
            where = ",".join(map(str, box)) if box else "-"
            flat = text.replace("\n", " ").replace("\ufffc", "").strip()
            print("\t".join((role, name.replace("\n", " "), flat, where, " ".join(flags))))
    elif command == "click" and len(sys.argv) == 3:
        for _, name, _, box, _ in nodes():
            if name.lower() == sys.argv[2].lower() and box and box[2] > 0 and box[3] > 0:
                x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
                subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
                return
        sys.exit(f"no node named {sys.argv[2]!r} on screen")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
