/*
 * Lets pages register system-wide shortcuts and tells them when these are pressed and released. A
 * register call is turned into a key code and modifier mask by key_for, grabbed from the X server
 * and recorded in m_registrations; key events then come in through filter, are matched against
 * those records and go out through report to the page's callback. Grabs and records must stay in
 * step, so code that erases a record also ungrabs it. attach has to run first: until it finds an
 * X11 display, m_x is null and calls are rejected.
 */
#include <algorithm>
#include <array>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/shell_plugins.h"
#include "shell/shortcut_combo.h"
#include "util/log.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_shell::global_shortcut" };

// System-wide key combinations, grabbed on the root window of GDK's own X connection so that their
// presses and releases arrive on the main thread. A combination is grabbed four times, with and
// without Caps Lock and Num Lock, so that the lock keys do not stop it from working.
class GlobalShortcutsPlugin final : public ShellPlugin {
public:
    // The filter was added with this object as its argument, so it must be removed before the
    // object is gone. m_root is null when attach found no X11 display.
    ~GlobalShortcutsPlugin() override
    {
        for (auto const& registration : m_registrations)
            ungrab(registration.keycode, registration.modifiers);
        if (m_root)
            gdk_window_remove_filter(m_root, filter, this);
    }

    std::string_view group() const override { return "global-shortcut"; }

    void attach(PluginHost& host) override
    {
        m_host = &host;
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return;
        m_display = display;
        m_x = GDK_DISPLAY_XDISPLAY(display);
        m_root = gdk_get_default_root_window();
        // Needs m_x, and must come before the first grab because lock_variants builds on it.
        m_numlock = numlock_mask();
        Bool supported = False;
        // Without this, X reports a held key as alternating releases and presses, and the page
        // would hear a series of them instead of one pair.
        XkbSetDetectableAutoRepeat(m_x, True, &supported);
        gdk_window_add_filter(m_root, filter, this);
    }

    // The callbacks of the old document no longer exist, so its shortcuts are released along with
    // their records. Shortcuts of other windows are kept.
    void page_reset(std::string_view label) override
    {
        std::erase_if(m_registrations, [&](Registration const& registration) {
            if (registration.label != label)
                return false;
            ungrab(registration.keycode, registration.modifiers);
            return true;
        });
    }

    void call(std::string_view operation, nlohmann::json const& args, std::string_view label,
              Responder responder) override
    {
        // The operations below use the X connection without checking it themselves, so this test
        // has to stay in front of them.
        if (!m_x) {
            responder.reject("global shortcuts need an X11 display");
            return;
        }
        if (operation == "register")
            responder.answer(register_all(args, label));
        else if (operation == "unregister")
            responder.answer(unregister_all_named(args, label));
        else if (operation == "unregister_all")
            responder.answer(unregister_window(label));
        else if (operation == "is_registered")
            responder.answer(is_registered(args));
        else
            responder.reject(
                fmt::format("plugin:global-shortcut|{} is not available in this shell", operation));
    }

private:
    // One grabbed combination and the page callback it reports to. Key code and modifiers together
    // identify it, and register_all keeps them unique. The text is kept as the page wrote it, to
    // be sent back with events.
    struct Registration {
        std::string text;
        std::string label;
        std::uint32_t callback = 0;
        std::uint32_t id = 0;
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        bool pressed = false;
    };

    struct Key {
        KeyCode keycode = 0;
        unsigned modifiers = 0;
    };

    // Accepts a "shortcuts" array, a single "shortcut" string, or both, with the array first.
    // Entries that are not strings are skipped, so the result may be empty and callers must handle
    // that.
    static std::vector<std::string> shortcut_list(nlohmann::json const& args)
    {
        std::vector<std::string> list;
        if (!args.is_object())
            return list;
        if (auto found = args.find("shortcuts"); found != args.end() && found->is_array()) {
            for (auto const& item : *found)
                if (item.is_string())
                    list.push_back(item.get<std::string>());
        }
        if (auto found = args.find("shortcut"); found != args.end() && found->is_string())
            list.push_back(found->get<std::string>());
        return list;
    }

    // Translates a written shortcut into what X grabs: Ctrl and Shift give ControlMask |
    // ShiftMask, which is 4 + 1 = 5. Alt and Super are taken to be Mod1 and Mod4, the usual
    // layout. A key the keyboard lacks has key code 0 and is an error.
    Result<Key> key_for(std::string const& text) const
    {
        auto combo = TRY(parse_shortcut(text));
        KeySym keysym = XStringToKeysym(combo.keysym.c_str());
        KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_x, keysym);
        if (keycode == 0)
            return fail("the key of {} is not on this keyboard", text);
        unsigned modifiers = 0;
        if (combo.has(ShortcutModifier::ctrl))
            modifiers |= ControlMask;
        if (combo.has(ShortcutModifier::shift))
            modifiers |= ShiftMask;
        if (combo.has(ShortcutModifier::alt))
            modifiers |= Mod1Mask;
        if (combo.has(ShortcutModifier::super))
            modifiers |= Mod4Mask;
        return Key { keycode, modifiers };
    }

    // The pointer goes into m_registrations and is no longer valid once an entry is added or
    // erased.
    Registration* find(Key key)
    {
        auto found = std::ranges::find_if(m_registrations, [&](Registration const& registration) {
            return registration.keycode == key.keycode && registration.modifiers == key.modifiers;
        });
        return found == m_registrations.end() ? nullptr : &*found;
    }

    // Works through the list in order and returns at the first error; shortcuts handled before it
    // stay registered.
    Result<JsonReply> register_all(nlohmann::json const& args, std::string_view label)
    {
        auto const list = shortcut_list(args);
        auto handler = args.is_object() ? args.find("handler") : args.end();
        if (list.empty() || !args.is_object() || handler == args.end() || !handler->is_number_unsigned())
            return fail("register needs the shortcuts and a handler");
        for (auto const& text : list) {
            auto key = TRY(key_for(text));
            // This program already holds the grab, so the record is just pointed at the new page
            // and callback. It keeps its id.
            if (auto* existing = find(key)) {
                existing->text = text;
                existing->label = std::string(label);
                existing->callback = handler->get<std::uint32_t>();
                continue;
            }
            TRY(grab(key, text));
            m_registrations.push_back({ text, std::string(label), handler->get<std::uint32_t>(), m_next_id++,
                                        key.keycode, key.modifiers, false });
            LOG.info("[hotkeys] registered {}", text);
        }
        return JsonReply::null();
    }

    // A shortcut that is not registered is passed over without an error, but one that key_for
    // cannot translate ends the call.
    Result<JsonReply> unregister_all_named(nlohmann::json const& args, std::string_view)
    {
        for (auto const& text : shortcut_list(args)) {
            auto key = TRY(key_for(text));
            std::erase_if(m_registrations, [&](Registration const& registration) {
                if (registration.keycode != key.keycode || registration.modifiers != key.modifiers)
                    return false;
                ungrab(key.keycode, key.modifiers);
                return true;
            });
        }
        return JsonReply::null();
    }

    Result<JsonReply> unregister_window(std::string_view label)
    {
        page_reset(label);
        return JsonReply::null();
    }

    // Looks at the first shortcut alone and at this program's own records, whichever window made
    // them; a grab held by another program does not show here.
    Result<JsonReply> is_registered(nlohmann::json const& args)
    {
        auto const list = shortcut_list(args);
        if (list.empty())
            return fail("is_registered needs a shortcut");
        auto key = TRY(key_for(list.front()));
        return JsonReply::of(find(key) != nullptr);
    }

    // X matches a grab's modifiers exactly, hence one variant per lock state. With Num Lock on
    // Mod2 the extra bits are 0, 2, 16 and 18.
    std::array<unsigned, 4> lock_variants() const
    {
        return { 0u, LockMask, m_numlock, LockMask | m_numlock };
    }

    Result<void> grab(Key key, std::string const& text)
    {
        // Xlib reports a refused grab later, as an error event that would normally end the
        // program. The trap catches it, and popping the trap waits for the server's answer to all
        // four requests.
        gdk_x11_display_error_trap_push(m_display);
        for (unsigned extra : lock_variants())
            XGrabKey(m_x, key.keycode, key.modifiers | extra, GDK_WINDOW_XID(m_root), False, GrabModeAsync,
                     GrabModeAsync);
        int const error = gdk_x11_display_error_trap_pop(m_display);
        if (error == 0)
            return {};
        // Some of the four variants may have succeeded, so all are released before the error is
        // returned.
        ungrab(key.keycode, key.modifiers);
        if (error == BadAccess)
            return fail("{} is already registered by another program", text);
        return fail("{} could not be registered (X error {})", text, error);
    }

    void ungrab(KeyCode keycode, unsigned modifiers)
    {
        if (!m_x)
            return;
        gdk_x11_display_error_trap_push(m_display);
        for (unsigned extra : lock_variants())
            XUngrabKey(m_x, keycode, modifiers | extra, GDK_WINDOW_XID(m_root));
        // Errors are ignored because there is nothing left to undo when a release fails.
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    // The modifier bit that Num Lock sets on this keyboard (usually Mod2).
    unsigned numlock_mask() const
    {
        unsigned mask = Mod2Mask;
        KeyCode numlock = XKeysymToKeycode(m_x, XStringToKeysym("Num_Lock"));
        XModifierKeymap* map = XGetModifierMapping(m_x);
        if (!map)
            return mask;
        // The map has eight rows of max_keypermod key codes, one row per modifier bit. Num Lock
        // found in row 4 gives 1 << 4 = 16, which is Mod2Mask. Unused slots hold 0, so a keyboard
        // without Num Lock must not be compared and keeps the default.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (numlock != 0 && map->modifiermap[modifier * map->max_keypermod + i] == numlock)
                    mask = 1u << modifier;
        XFreeModifiermap(map);
        return mask;
    }

    void report(Registration const& registration, char const* state)
    {
        if (!m_host)
            return;
        nlohmann::json payload { { "shortcut", registration.text },
                                 { "id", registration.id },
                                 { "state", state } };
        m_host->run_callback(registration.label, registration.callback, payload.dump());
    }

    // Sees the events of the root window before GDK handles them. Those belonging to a registered
    // shortcut are removed; the rest continue on their way.
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self)
    {
        auto& plugin = *static_cast<GlobalShortcutsPlugin*>(self);
        auto const* event = static_cast<XEvent const*>(xevent);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        // Drops the lock keys and mouse buttons from the state, so that Ctrl with Num Lock, 4 + 16
        // = 20, is looked up as 4, the value stored at registration.
        unsigned const relevant = (ShiftMask | ControlMask | Mod1Mask | Mod4Mask) & ~plugin.m_numlock;
        KeyCode const keycode = static_cast<KeyCode>(event->xkey.keycode);
        if (event->type == KeyPress) {
            auto* registration = plugin.find({ keycode, event->xkey.state & relevant });
            if (!registration)
                return GDK_FILTER_CONTINUE;
            // A held key repeats its press; the page hears one press and one release.
            if (!registration->pressed) {
                registration->pressed = true;
                plugin.report(*registration, "Pressed");
            }
            return GDK_FILTER_REMOVE;
        }
        // A release is matched by key code and the pressed flag, not by modifiers: the user may
        // let go of Ctrl before the letter, and the state would then no longer fit the record.
        for (auto& registration : plugin.m_registrations) {
            if (registration.keycode == keycode && registration.pressed) {
                registration.pressed = false;
                plugin.report(registration, "Released");
                return GDK_FILTER_REMOVE;
            }
        }
        return GDK_FILTER_CONTINUE;
    }

    PluginHost* m_host = nullptr;
    GdkDisplay* m_display = nullptr;
    Display* m_x = nullptr;
    GdkWindow* m_root = nullptr;
    unsigned m_numlock = Mod2Mask;
    // Counts up across all windows, so records do not share an id.
    std::uint32_t m_next_id = 1;
    std::vector<Registration> m_registrations;
};

} // namespace

std::unique_ptr<ShellPlugin> make_global_shortcuts_plugin()
{
    return std::make_unique<GlobalShortcutsPlugin>();
}

} // namespace korivane
