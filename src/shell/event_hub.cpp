/*
 * Routes events to window pages by returning the deliveries to make; sending them is left to the
 * caller. A window must be added before it can listen or have events held. emit_all and emit_to
 * pass through offer, which either puts a delivery in the result or queues it, and listen later
 * empties the queue of that event.
 */
#include "shell/event_hub.h"

#include <algorithm>
#include <cctype>

namespace korivane {

void EventHub::add_window(std::string const& label)
{
    // Adding a known window again keeps its listeners and held events.
    m_windows.try_emplace(label);
}

void EventHub::remove_window(std::string_view label)
{
    if (auto found = m_windows.find(label); found != m_windows.end())
        m_windows.erase(found);
}

bool EventHub::has_window(std::string_view label) const
{
    return m_windows.contains(label);
}

void EventHub::page_reset(std::string_view label)
{
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second.listeners.clear();
}

std::uint32_t EventHub::listen(std::string_view label, std::string const& event,
                               std::vector<EventDelivery>& release)
{
    auto found = m_windows.find(label);
    // Ids start at 1, so 0 tells the caller that the window is unknown and nothing was registered.
    if (found == m_windows.end())
        return 0;
    auto id = m_next_id++;
    auto& window = found->second;
    window.listeners.emplace(id, event);
    auto held_for_event = [&](EventDelivery const& delivery) { return delivery.event == event; };
    std::ranges::copy_if(window.held, std::back_inserter(release), held_for_event);
    // Other events stay held, in order, for their own listeners; without this removal a second
    // listener would receive the same events again.
    std::erase_if(window.held, held_for_event);
    return id;
}

void EventHub::unlisten(std::string_view label, std::uint32_t listener_id)
{
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second.listeners.erase(listener_id);
}

bool EventHub::has_listener(std::string_view label, std::string_view event) const
{
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return false;
    return std::ranges::any_of(found->second.listeners,
                               [&](auto const& entry) { return entry.second == event; });
}

void EventHub::offer(std::string const& label, Window& window, std::string const& event,
                     std::string const& payload_json, std::vector<EventDelivery>& out)
{
    EventDelivery delivery { label, event, payload_json };
    if (has_listener(label, event)) {
        // One delivery goes out however many listeners the page has for the event.
        out.push_back(std::move(delivery));
        return;
    }
    window.held.push_back(std::move(delivery));
    // With the default limit, the 257th held event pushes out the first. The limit counts all of a
    // window's events together, so a frequent one can displace a rare one.
    while (window.held.size() > m_held_limit)
        window.held.pop_front();
}

std::vector<EventDelivery> EventHub::emit_all(std::string const& event, std::string const& payload_json)
{
    std::vector<EventDelivery> out;
    for (auto& [label, window] : m_windows)
        offer(label, window, event, payload_json, out);
    return out;
}

std::vector<EventDelivery> EventHub::emit_to(std::string_view label, std::string const& event,
                                             std::string const& payload_json)
{
    std::vector<EventDelivery> out;
    if (auto found = m_windows.find(label); found != m_windows.end())
        offer(found->first, found->second, event, payload_json, out);
    return out;
}

std::vector<EventDelivery> EventHub::emit_if_listened(std::string_view label, std::string const& event,
                                                      std::string const& payload_json)
{
    // Also covers an unknown window, which has no listeners.
    if (!has_listener(label, event))
        return {};
    return { EventDelivery { std::string(label), event, payload_json } };
}

std::size_t EventHub::held_count(std::string_view label) const
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? 0 : found->second.held.size();
}

bool is_valid_event_name(std::string_view event)
{
    // The unsigned char parameter keeps bytes above 127 valid as input for std::isalnum.
    return !event.empty() && std::ranges::all_of(event, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

} // namespace korivane
