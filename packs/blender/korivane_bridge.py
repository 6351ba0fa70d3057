# Korivane bridge: answers questions about Blender's state and layout, one JSON line per loopback
# connection, so that Korivane can point at Blender's own controls.
#
# The socket is polled from a bpy.app.timers callback, so every answer is computed on Blender's main
# thread. The callback never waits on a client: it takes what has arrived and moves on, and a client
# that sends nothing only holds one of a few places until its deadline. Requests are parsed as JSON
# and compared with four fixed queries; nothing sent to the port is ever evaluated.

bl_info = {
    "name": "Korivane Bridge",
    "author": "Korivane",
    "version": (2, 0, 0),
    "blender": (3, 0, 0),
    "location": "Runs in the background",
    "description": "Answers Korivane's questions about the editor's state and layout on 127.0.0.1",
    "category": "System",
}

BRIDGE_VERSION = 2

import json
import selectors
import socket
import time

import bpy

HOST = "127.0.0.1"
PORT = 47611
POLL_SECONDS = 0.05
REQUEST_LIMIT = 4096
# How long a client has to send its request, and then to take its reply.
CLIENT_SECONDS = 0.5
# Clients served at once; a newcomer beyond them closes the one that has waited longest.
CLIENT_PLACES = 8

_server = None
_clients = None


# --- what the replies are made of ---

def _window():
    wm = bpy.context.window_manager
    return wm.windows[0] if wm and wm.windows else None


def _window_size(window):
    return [window.width, window.height] if window else [0, 0]


def _view3d(window):
    if not window:
        return None, None
    for area in window.screen.areas:
        if area.type == "VIEW_3D":
            return area, area.spaces.active
    return None, None


def _region(area, kind):
    if not area:
        return None
    for region in area.regions:
        if region.type == kind:
            return region
    return None


def _ui_unit():
    prefs = bpy.context.preferences
    return 20.0 * prefs.system.ui_scale if prefs else 20.0


def _tool_groups(window, area):
    from bl_ui.space_toolsystem_common import ToolSelectPanelHelper

    cls = ToolSelectPanelHelper._tool_class_from_space_type("VIEW_3D")
    if cls is None:
        return []
    with bpy.context.temp_override(window=window, area=area):
        items = list(cls.tools_from_context(bpy.context))
    groups = []
    current = []
    for item in items:
        if item is None:
            if current:
                groups.append(current)
            current = []
            continue
        current.append(item)
    if current:
        groups.append(current)
    return groups


def _members(item):
    # A single tool is a ToolDef, itself a named tuple: tell it from a group by its idname.
    tools = (item,) if hasattr(item, "idname") or not isinstance(item, tuple) else item
    out = []
    for tool in tools:
        if tool is None or not hasattr(tool, "idname"):
            continue
        label = tool.label if isinstance(getattr(tool, "label", None), str) else ""
        out.append({"label": label, "idname": tool.idname})
    return out


def _active_tool_label(window, area):
    try:
        with bpy.context.temp_override(window=window, area=area):
            tool = bpy.context.workspace.tools.from_space_view3d_mode(bpy.context.mode, create=False)
        if tool is None:
            return ""
        for group in _tool_groups(window, area):
            for item in group:
                for member in _members(item):
                    if member["idname"] == tool.idname:
                        return member["label"] or tool.idname
        return tool.idname
    except Exception:
        return ""


def _state():
    window = _window()
    area, space = _view3d(window)
    context = bpy.context
    obj = context.view_layer.objects.active if context.view_layer else None
    reply = {
        "bridge_version": BRIDGE_VERSION,
        "blender": bpy.app.version_string,
        "window": _window_size(window),
        "mode": context.mode,
        "workspace": window.workspace.name if window else "",
        "active_tool": _active_tool_label(window, area),
        "viewport_shading": space.shading.type if space else "",
        "active_object": {"name": obj.name, "type": obj.type} if obj else None,
        "selected_count": len([o for o in context.view_layer.objects if o.select_get()]) if context.view_layer else 0,
        "objects": [o.name for o in context.scene.objects] if context.scene else [],
    }
    settings = getattr(context.tool_settings, "sculpt", None) if context.mode == "SCULPT" else None
    if settings and settings.brush:
        reply["active_brush"] = settings.brush.name
        reply["brushes"] = [b.name for b in bpy.data.brushes if b.use_paint_sculpt]
        reply["brush_shelf_open"] = False
    return reply


def _tools():
    window = _window()
    area, _space = _view3d(window)
    region = _region(area, "TOOLS")
    if not window or not region or region.width <= 1:
        return {"error": "no 3D view toolbar", "window": _window_size(window), "slots": []}
    unit = _ui_unit()
    button = int(round(unit * 1.75))
    gap = int(round(unit * 0.35))
    slots = []
    top = region.y + region.height - int(round(unit * 0.3))
    for group in _tool_groups(window, area):
        for item in group:
            members = _members(item)
            if not members:
                continue
            top -= button
            slots.append({"rect": [region.x, top, region.width, button], "members": members})
        top -= gap
    return {"window": _window_size(window), "slots": slots}


def _header():
    window = _window()
    area, space = _view3d(window)
    region = _region(area, "HEADER")
    if not window or not region or not space:
        return {"error": "no 3D view header", "window": _window_size(window), "items": []}
    unit = _ui_unit()
    size = int(round(unit * 1.1))
    right = region.x + region.width - int(round(unit * 0.4))
    y = region.y + (region.height - size) // 2
    items = []
    # From the right end: the four shading buttons, the X-ray toggle, the overlays toggle.
    layout = [
        (["rendered"], "Rendered"),
        (["material", "preview"], "Material Preview"),
        (["solid"], "Solid"),
        (["wireframe"], "Wireframe"),
    ]
    x = right
    for keys, name in layout:
        x -= size
        items.append({"keys": keys, "rect": [x, y, size, size], "name": name})
    x -= int(round(unit * 0.5)) + size
    items.append({"keys": ["xray", "x", "ray"], "rect": [x, y, size, size], "name": "Toggle X-Ray"})
    x -= int(round(unit * 0.5)) + 2 * size
    items.append({"keys": ["overlays", "overlay"], "rect": [x, y, size, size], "name": "Overlays"})
    # The shading popover, for targets that only speak of shading.
    items.append({"keys": [], "rect": [right, y, int(round(unit * 0.6)), size], "name": "Viewport Shading"})
    return {
        "window": _window_size(window),
        "items": items,
        "generic_tokens": ["viewport", "shading", "shade", "display", "mode", "3d", "view"],
    }


def _tabs():
    window = _window()
    area, _space = _view3d(window)
    region = _region(area, "UI")
    if not window or not region or region.width <= 1:
        return {"error": "sidebar closed", "window": _window_size(window), "tabs": []}
    unit = _ui_unit()
    categories = []
    for panel in bpy.types.Panel.__subclasses__():
        if getattr(panel, "bl_space_type", "") == "VIEW_3D" and getattr(panel, "bl_region_type", "") == "UI":
            category = getattr(panel, "bl_category", "") or "Misc"
            if category not in categories:
                categories.append(category)
    order = [c for c in ("Item", "Tool", "View") if c in categories] + sorted(
        c for c in categories if c not in ("Item", "Tool", "View"))
    width = int(round(unit * 1.2))
    x = region.x + region.width - width
    top = region.y + region.height
    tabs = []
    for category in order:
        height = int(round(unit * 0.45 * max(len(category), 3) + unit * 0.6))
        top -= height
        tabs.append({"name": category, "id": category.lower(), "rect": [x, top, width, height]})
    return {"window": _window_size(window), "tabs": tabs}


QUERIES = {"state": _state, "tools": _tools, "header": _header, "tabs": _tabs}


def answer(line):
    """The reply for one request line; never evaluates it."""
    try:
        request = json.loads(line)
    except (ValueError, RecursionError):  # deep nesting is a RecursionError, not a ValueError
        return {"error": "unknown query"}
    query = request.get("q") if isinstance(request, dict) else None
    handler = QUERIES.get(query) if isinstance(query, str) else None
    if handler is None:
        return {"error": "unknown query"}
    try:
        return handler()
    except Exception as error:  # the bridge must keep answering whatever Blender's state
        return {"error": "bridge failed: %s" % type(error).__name__}


# --- the socket ---

class _Client:
    """One connection: the request as far as it came, then the reply as far as it went out."""

    def __init__(self, sock):
        self.sock = sock
        self.received = b""
        self.reply = None
        self.deadline = time.monotonic() + CLIENT_SECONDS


def _close(client):
    try:
        _clients.unregister(client.sock)
    except Exception:  # not registered, or a socket that cannot even say its number
        pass
    try:
        client.sock.close()
    except Exception:
        pass


def _serve(client, step):
    """Runs one step for one client. Whatever that client's request or socket raises ends that client
    only: an exception that left the timer callback would make Blender drop the timer, and the
    bridge would stop answering anyone until the add-on was enabled again."""
    try:
        step(client)
    except Exception:
        _close(client)


def _reply_for(data):
    if len(data) > REQUEST_LIMIT:
        return {"error": "unknown query"}
    return answer(data.split(b"\n", 1)[0].decode("utf-8"))


def _read(client):
    """Takes what the client has sent; answers once its line is complete or it stops sending."""
    while True:
        try:
            chunk = client.sock.recv(1024)
        except BlockingIOError:
            return
        except OSError:
            _close(client)
            return
        client.received += chunk
        if not chunk or b"\n" in client.received or len(client.received) > REQUEST_LIMIT:
            break
    try:
        reply = _reply_for(client.received)
    except UnicodeDecodeError:
        _close(client)
        return
    client.reply = (json.dumps(reply, ensure_ascii=False) + "\n").encode("utf-8")
    client.deadline = time.monotonic() + CLIENT_SECONDS
    _clients.modify(client.sock, selectors.EVENT_WRITE, client)
    _write(client)


def _write(client):
    try:
        sent = client.sock.send(client.reply)
    except BlockingIOError:
        return
    except OSError:
        _close(client)
        return
    client.reply = client.reply[sent:]
    if not client.reply:
        _close(client)


def _welcome(client):
    client.sock.setblocking(False)
    _clients.register(client.sock, selectors.EVENT_READ, client)
    _read(client)


def _accept():
    for _ in range(CLIENT_PLACES):
        try:
            sock, _address = _server.accept()
        except OSError:  # nothing waiting (BlockingIOError) or a failed accept: next poll
            return
        waiting = _clients.get_map()
        if len(waiting) >= CLIENT_PLACES:
            _close(min((key.data for key in waiting.values()), key=lambda c: c.deadline))
        # A client usually sends its request as it connects: answer it in this same turn.
        _serve(_Client(sock), _welcome)


def _poll():
    if _server is None:
        return None
    # Clients already here go first, so that a newcomer cannot take the place of one that is ready.
    for key, _events in _clients.select(timeout=0):
        client = key.data
        _serve(client, _read if client.reply is None else _write)
    now = time.monotonic()
    for client in [key.data for key in _clients.get_map().values() if key.data.deadline <= now]:
        _close(client)
    _accept()
    return POLL_SECONDS


def register():
    global _server, _clients
    if _server is not None:
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        server.bind((HOST, PORT))
    except OSError:
        server.close()
        print("korivane bridge: port %d is taken; not listening" % PORT)
        return
    server.listen(4)
    server.setblocking(False)
    _server = server
    _clients = selectors.DefaultSelector()
    bpy.app.timers.register(_poll, first_interval=POLL_SECONDS, persistent=True)


def unregister():
    global _server, _clients
    if bpy.app.timers.is_registered(_poll):
        bpy.app.timers.unregister(_poll)
    if _clients is not None:
        for key in list(_clients.get_map().values()):
            _close(key.data)
        _clients.close()
        _clients = None
    if _server is not None:
        _server.close()
        _server = None
