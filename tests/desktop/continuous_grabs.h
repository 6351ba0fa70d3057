#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/desktop_probe.h"
#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/linux/linux_screen_grabber.h"

namespace korivane::test {

// Grabs a part of the screen over and over on a thread of its own and counts the grabs that `wrong`
// finds fault with (it answers what is wrong, or nothing); the first fault's words and the first few
// faulty pictures are kept to be shown. With a `pause` it rests that long between grabs: grabbing
// without rest keeps the X server busy, which slows down the very programs a timing check watches.
class ContinuousGrabs {
public:
    using Check = std::function<std::string(RgbaFrame const&)>;
    static constexpr std::size_t KEPT_PICTURES = 4;

    ContinuousGrabs(Rect area, Check wrong, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : m_area(area), m_wrong(std::move(wrong)), m_pause(pause), m_thread([this] { run(); })
    {}
    ~ContinuousGrabs() { stop(); }
    ContinuousGrabs(ContinuousGrabs const&) = delete;
    ContinuousGrabs& operator=(ContinuousGrabs const&) = delete;

    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int grabs() const { return m_grabs.load(); }
    int faults() const { return m_faults.load(); }
    std::string first_fault() const
    {
        std::lock_guard lock(m_mutex);
        return m_first_fault;
    }
    std::vector<RgbaFrame> kept() const
    {
        std::lock_guard lock(m_mutex);
        return m_kept;
    }

private:
    void run()
    {
        LinuxScreenGrabber grabber;
        while (!m_stopping.load()) {
            if (m_pause.count() > 0)
                std::this_thread::sleep_for(m_pause);
            auto frame = grabber.grab(m_area);
            if (!frame)
                continue;
            ++m_grabs;
            auto fault = m_wrong(*frame);
            if (fault.empty())
                continue;
            std::lock_guard lock(m_mutex);
            if (m_faults++ == 0)
                m_first_fault = "grab " + std::to_string(m_grabs.load()) + ": " + fault;
            if (m_kept.size() < KEPT_PICTURES)
                m_kept.push_back(std::move(*frame));
        }
    }

    Rect m_area;
    Check m_wrong;
    std::chrono::milliseconds m_pause;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_grabs { 0 };
    std::atomic<int> m_faults { 0 };
    mutable std::mutex m_mutex;
    std::string m_first_fault;
    std::vector<RgbaFrame> m_kept;
    std::thread m_thread;
};

// A picture of `area` once it has not changed for `steady` (a caption is drawn again when the
// page's font has come, for one); none when it does not settle within `limit`. Runs the main loop
// meanwhile.
inline std::optional<RgbaFrame> settled_picture(Rect const& area, std::chrono::milliseconds steady,
                                                std::chrono::milliseconds limit)
{
    LinuxScreenGrabber grabber;
    std::optional<RgbaFrame> picture;
    auto same_since = std::chrono::steady_clock::now();
    bool const settled = desktop_probe::spin_until(
        [&] {
            auto taken = grabber.grab(area);
            if (!taken)
                return false;
            if (!picture || taken->pixels != picture->pixels) {
                picture = std::move(*taken);
                same_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - same_since > steady;
        },
        limit);
    return settled ? picture : std::nullopt;
}

} // namespace korivane::test
