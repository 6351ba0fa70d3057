#!/usr/bin/python3
# An independent reader of a running Calc through pyatspi, for the spreadsheet adapter's desktop
# tests:
#   calc_cells.py extents PID ROW COLUMN   prints the cell's screen extents "x y width height"
#   calc_cells.py namebox PID              prints the Name Box's text (the selected cell's reference)
# Rows and columns count from 0 (A1 is 0 0). Prints nothing when the element is not found.
import sys

import pyatspi


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(node, wanted, depth=0):
    """The first node that `wanted` accepts, never entering a node that manages its descendants
    (the sheet has 17 billion cells)."""
    if node is None or depth > 30:
        return None
    if wanted(node):
        return node
    if node.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS):
        return None
    for child in node:
        found = find(child, wanted, depth + 1)
        if found is not None:
            return found
    return None


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        return
    if command == 'extents':
        table = find(app, lambda n: n.getRole() == pyatspi.ROLE_TABLE)
        if table is None:
            return
        cell = table.queryTable().getAccessibleAt(int(sys.argv[3]), int(sys.argv[4]))
        box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(box.x, box.y, box.width, box.height)
    elif command == 'namebox':
        # Under the gtk3 plugin the Name Box is the first, unnamed text field of the formula bar.
        bar = find(app, lambda n: n.name == 'Formula Tool Bar' and n.getRole() == pyatspi.ROLE_TOOL_BAR)
        entry = find(bar, lambda n: n.getRole() == pyatspi.ROLE_TEXT) if bar is not None else None
        if entry is None:
            return
        text = entry.queryText()
        print(text.getText(0, text.characterCount))


main()
