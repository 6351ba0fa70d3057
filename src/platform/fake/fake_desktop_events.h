#pragma once

#include <deque>
#include <mutex>

#include "platform/desktop_events.h"

namespace korivane {

// Plain data: events the test queued come back from the next wait, all at once.
class FakeDesktopEvents final : public DesktopEvents {
public:
    std::vector<DesktopEvent> wait(std::optional<std::chrono::milliseconds> timeout) override;
    void watch_window(std::optional<WindowId> window) override;
    void wake() override;
    bool sees_left_presses() const override { return presses_visible; }

    void push(DesktopEvent event);
    std::optional<WindowId> watched() const;

    bool presses_visible = true;

private:
    mutable std::mutex m_mutex;
    std::deque<DesktopEvent> m_queue;
    std::optional<WindowId> m_watched;
};

} // namespace korivane
