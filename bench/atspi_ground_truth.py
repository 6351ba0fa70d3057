#!/usr/bin/python3
"""Prints the named, showing elements of one application's first window as the accessibility bus
reports them, independently of the program's own reader: one line per element,
"x y width height role<TAB>name", the rectangle relative to the window's top-left corner, after a
first line "window x y width height" with the window's own place on the screen.

    python3 atspi_ground_truth.py gtk3-widget-factory
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth, out):
    if depth > 60:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            return
        name = (node.get_name() or "").strip()
        if name:
            r = node.get_extents(Atspi.CoordType.WINDOW)
            if r.width > 0 and r.height > 0:
                out.append(f"{r.x} {r.y} {r.width} {r.height} {node.get_role_name()}\t{name}")
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:  # an element that went away while it was read
        return


def main() -> int:
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != wanted:
            continue
        window = app.get_child_at_index(0)
        where = window.get_extents(Atspi.CoordType.SCREEN)
        out = [f"window {where.x} {where.y} {where.width} {where.height}"]
        walk(window, 0, out)
        print("\n".join(out))
        return 0
    print(f"no application named {wanted}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
