#!/usr/bin/python3
"""Reads windows' accessible trees afresh for the tests that compare the program's reader with the
truth: libatspi without a main loop and without a cache mask caches nothing but which interfaces an
element has, so that every answer comes from the application itself.

Reads requests from standard input, one a line: "PID<TAB>TITLE". Answers each with one JSON line:
{"window": [...], "transients": [[...], ...]} where "window" is the walk below the application's
top-level element named TITLE (or, when none is, the first one shown: some applications leave
their window unnamed) and "transients" the walks below each of its menus and popup windows
that are showing. A walk lists, in document order, the showing descendants that have an area, as
[role, name, x, y, width, height] (screen pixels; the name of a password field is never read and
stands as ""); a node that manages its descendants is listed but not entered. "window" is null when
no such element is shown.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

SHOWING = Atspi.StateType.SHOWING
MANAGES = Atspi.StateType.MANAGES_DESCENDANTS
PASSWORD_ROLES = (Atspi.Role.PASSWORD_TEXT,)
TRANSIENT_ROLES = (Atspi.Role.WINDOW, Atspi.Role.MENU)


def extents(node):
    try:
        r = node.get_extents(Atspi.CoordType.SCREEN)
    except Exception:
        return None
    if r.width <= 0 or r.height <= 0:
        return None
    return r


def walk(node, depth, out):
    if depth > 63:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        states = child.get_state_set()
        if not states.contains(SHOWING):
            continue
        r = extents(child)
        if r is None:
            continue
        role = child.get_role()
        name = "" if role in PASSWORD_ROLES else (child.get_name() or "")
        out.append([Atspi.role_get_name(role), name, r.x, r.y, r.width, r.height])
        if not states.contains(MANAGES):
            walk(child, depth + 1, out)


def read(pid, title):
    desktop = Atspi.get_desktop(0)
    window = None
    fallback = None
    transients = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            if top is None or not top.get_state_set().contains(SHOWING):
                continue
            if top.get_role() in TRANSIENT_ROLES:
                if extents(top) is not None:
                    found = []
                    walk(top, 0, found)
                    transients.append(found)
            elif top.get_name() == title or fallback is None:
                found = []
                walk(top, 0, found)
                if top.get_name() == title and window is None:
                    window = found
                elif fallback is None:
                    fallback = found
    return {"window": window if window is not None else fallback, "transients": transients}


def main():
    for line in sys.stdin:
        pid, _, title = line.rstrip("\n").partition("\t")
        try:
            answer = read(int(pid), title)
        except Exception as error:  # an element that went away while it was read
            answer = {"error": str(error)}
        print(json.dumps(answer, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
