#!/usr/bin/python3
# Runs the Blender pack's bridge add-on outside Blender, for tests: a small stand-in for `bpy` (one
# window, a 3D view with a toolbar, a header and a sidebar, three objects) and its timer loop.
#   bridge_harness.py ADDON_FOLDER
# Listens on an ephemeral loopback port, prints that port on one line, then serves until standard
# input closes. Tests in Python import it for load_addon.
import collections
import os
import select
import sys
import types

ToolDef = collections.namedtuple("ToolDef", ["idname", "label"])

TOOLS = [
    (ToolDef("builtin.select", "Tweak"), ToolDef("builtin.select_box", "Select Box")),
    ToolDef("builtin.cursor", "Cursor"),
    None,
    ToolDef("builtin.move", "Move"),
    ToolDef("builtin.rotate", "Rotate"),
]


def ns(**fields):
    return types.SimpleNamespace(**fields)


def region(kind, x, y, width, height):
    return ns(type=kind, x=x, y=y, width=width, height=height)


class Objects(list):
    active = None


def make_bpy():
    cube = ns(name="Cube", type="MESH", select_get=lambda: True)
    light = ns(name="Light\nLamp", type="LIGHT", select_get=lambda: False)
    camera = ns(name="Camera", type="CAMERA", select_get=lambda: False)
    objects = Objects([cube, light, camera])
    objects.active = cube
    space = ns(shading=ns(type="SOLID"))
    area = ns(type="VIEW_3D", spaces=ns(active=space),
              regions=[region("HEADER", 0, 660, 1000, 26), region("TOOLS", 0, 24, 60, 636),
                       region("UI", 760, 24, 240, 636), region("WINDOW", 0, 24, 1000, 662)])
    window = ns(width=1000, height=700, screen=ns(areas=[area]), workspace=ns(name="Layout"))
    timers = []

    class Context(types.SimpleNamespace):
        def temp_override(self, **_kwargs):
            class Override:
                def __enter__(self):
                    return None

                def __exit__(self, *_args):
                    return False
            return Override()

    workspace_tools = ns(from_space_view3d_mode=lambda mode, create=False: ns(idname="builtin.select_box"))
    context = Context(window_manager=ns(windows=[window]), view_layer=ns(objects=objects),
                      scene=ns(objects=list(objects)), mode="OBJECT", tool_settings=ns(),
                      preferences=ns(system=ns(ui_scale=1.0)),
                      workspace=ns(tools=workspace_tools))

    class Panel:
        pass

    # Held here: a class that nothing refers to drops out of __subclasses__.
    Panel.kept = [type("VIEW3D_PT_" + category.lower(), (Panel,),
                       {"bl_space_type": "VIEW_3D", "bl_region_type": "UI", "bl_category": category})
                  for category in ("View", "Tool", "Item")]

    bpy = types.ModuleType("bpy")
    bpy.context = context
    bpy.data = ns(brushes=[])
    bpy.types = ns(Panel=Panel)
    bpy.app = ns(version_string="3.4.1",
                 timers=ns(register=lambda fn, first_interval=0, persistent=False: timers.append(fn),
                           unregister=timers.remove, is_registered=lambda fn: fn in timers))
    bpy.timers = timers
    return bpy


def make_toolsystem():
    class Helper:
        @staticmethod
        def _tool_class_from_space_type(space_type):
            return Helper

        @staticmethod
        def tools_from_context(_context):
            return iter(TOOLS)

    common = types.ModuleType("bl_ui.space_toolsystem_common")
    common.ToolSelectPanelHelper = Helper
    package = types.ModuleType("bl_ui")
    package.space_toolsystem_common = common
    return package, common


def load_addon(folder):
    """The add-on in the folder, freshly imported over the stand-ins and set to an ephemeral port
    (not yet registered), and the stand-in `bpy`."""
    bpy = make_bpy()
    sys.modules["bpy"] = bpy
    sys.modules["bl_ui"], sys.modules["bl_ui.space_toolsystem_common"] = make_toolsystem()
    sys.modules.pop("korivane_bridge", None)
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import korivane_bridge

    korivane_bridge.PORT = 0
    return korivane_bridge, bpy


def main():
    korivane_bridge, bpy = load_addon(sys.argv[1])
    korivane_bridge.register()
    print(korivane_bridge._server.getsockname()[1], flush=True)
    while bpy.timers:
        ready, _, _ = select.select([sys.stdin], [], [], korivane_bridge.POLL_SECONDS)
        if ready and not os.read(sys.stdin.fileno(), 1):
            break
        for timer in list(bpy.timers):
            if timer() is None:
                bpy.timers.remove(timer)
    korivane_bridge.unregister()


if __name__ == "__main__":
    main()
