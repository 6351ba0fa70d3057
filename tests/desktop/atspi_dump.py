#!/usr/bin/python3
# Prints the accessible tree of one process's windows as JSON lines (role, name, text, enabled,
# selected, actions), for desktop tests that look at a page the way a screen reader does.
import json
import sys

import pyatspi


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, min(text.characterCount, 400))
    except NotImplementedError:
        return ''


def actions_of(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        return []


def extents_of(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return {'x': box.x, 'y': box.y, 'width': box.width, 'height': box.height}
    except NotImplementedError:
        return {}


def walk(node, depth=0, extents=False):
    if node is None or depth > 60:
        return
    states = node.getState()
    line = {
        'role': node.getRoleName(),
        'name': node.name or '',
        'text': text_of(node),
        'enabled': states.contains(pyatspi.STATE_ENABLED),
        'selected': states.contains(pyatspi.STATE_SELECTED),
        'actions': actions_of(node),
    }
    if extents:
        line['showing'] = states.contains(pyatspi.STATE_SHOWING)
        line.update(extents_of(node))
    print(json.dumps(line, ensure_ascii=False))
    for child in node:
        walk(child, depth + 1, extents)


def find(node, name, depth=0, role=('entry', 'password text'), starting=False):
    if node is None or depth > 60:
        return None
    named = (node.name or '').startswith(name) if starting else node.name == name
    if named and node.getRoleName() in role:
        return node
    for child in node:
        found = find(child, name, depth + 1, role, starting)
        if found is not None:
            return found
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ('click', 'press', 'activate'):
            return action.doAction(i)
    return False


def main():
    # atspi_dump.py PID [--focus ENTRY_NAME | --press BUTTON_NAME | --press-starting NAME_START |
    # --where-item LIST_ITEM_NAME | --extents]: with --focus, gives that entry (a text or password entry)
    # the keyboard focus, with --press, presses that push button (or toggle button), with
    # --press-starting, the first whose name starts so (a name that counts seconds changes while it
    # is looked for), with --where-item, prints that list item's place on the screen as
    # "x y width height", instead of printing the tree; with --extents, the tree's lines also carry
    # the showing state and the screen rectangle.
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        if len(sys.argv) > 3 and sys.argv[2] == '--focus':
            entry = find(app, sys.argv[3])
            sys.exit(0 if entry is not None and entry.queryComponent().grabFocus() else 1)
        if len(sys.argv) > 3 and sys.argv[2] == '--where-item':
            item = find(app, sys.argv[3], role=('list item',))
            if item is None:
                sys.exit(1)
            box = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print(box.x, box.y, box.width, box.height)
            sys.exit(0)
        if len(sys.argv) > 3 and sys.argv[2] in ('--press', '--press-starting'):
            button = find(app, sys.argv[3], role=('push button', 'toggle button'),
                          starting=sys.argv[2] == '--press-starting')
            sys.exit(0 if button is not None and press(button) else 1)
        walk(app, extents=len(sys.argv) > 2 and sys.argv[2] == '--extents')


main()
