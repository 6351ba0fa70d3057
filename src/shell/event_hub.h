#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korivane {

// An event on its way into one window's page.
struct EventDelivery {
    std::string window_label;
    std::string event;
    std::string payload_json;

    bool operator==(EventDelivery const&) const = default;
};

// Which page listens to which event, and the events held back for pages that do not listen yet.
//
// A web view silently drops a script evaluated before its page has loaded, and a page that has loaded
// may not have registered its listeners yet. So an event meant for a window whose page has no
// listener for it is held, not dropped, and handed over the moment such a listener registers; the
// oldest held events give way when a window holds too many. Main thread only.
class EventHub {
public:
    static constexpr std::size_t DEFAULT_HELD_LIMIT = 256;

    explicit EventHub(std::size_t held_limit = DEFAULT_HELD_LIMIT) : m_held_limit(held_limit) {}

    void add_window(std::string const& label);
    void remove_window(std::string_view label);
    bool has_window(std::string_view label) const;

    // A new document is loading in the window: the listeners of the old one are gone. Held events
    // stay for the new page.
    void page_reset(std::string_view label);

    // Registers a listener; the events held for it come back, oldest first, to be delivered now.
    std::uint32_t listen(std::string_view label, std::string const& event,
                         std::vector<EventDelivery>& release);
    void unlisten(std::string_view label, std::uint32_t listener_id);
    bool has_listener(std::string_view label, std::string_view event) const;

    // The deliveries to make now; events for windows without such a listener are held.
    std::vector<EventDelivery> emit_all(std::string const& event, std::string const& payload_json);
    std::vector<EventDelivery> emit_to(std::string_view label, std::string const& event,
                                       std::string const& payload_json);
    // A notification that only matters while someone listens (a window moved): never held.
    std::vector<EventDelivery> emit_if_listened(std::string_view label, std::string const& event,
                                                std::string const& payload_json);

    std::size_t held_count(std::string_view label) const;

private:
    struct Window {
        std::map<std::uint32_t, std::string> listeners;
        std::deque<EventDelivery> held;
    };

    void offer(std::string const& label, Window& window, std::string const& event,
               std::string const& payload_json, std::vector<EventDelivery>& out);

    std::size_t m_held_limit;
    std::uint32_t m_next_id = 1;
    std::map<std::string, Window, std::less<>> m_windows;
};

// Event names are limited to letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view event);

} // namespace korivane
