#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/desktop_probe.h"
#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"

namespace korivane::test {

// The overlay's pointer around a target box (physical pixels, at scale 1) as the page pads it: at
// least 36 px, with 12 to 20 px around the box; the top left corner of that frame carries a dot and
// two arms of at least 14 px in the pointer's colour.
inline Point pointer_corner(Rect const& box)
{
    double const margin = std::min(20.0, std::max(12.0, 0.45 * std::min(box.width, box.height)));
    double const width = std::max(36.0, box.width + 2 * margin);
    double const height = std::max(36.0, box.height + 2 * margin);
    return { static_cast<std::int64_t>(box.x + box.width / 2.0 - width / 2),
             static_cast<std::int64_t>(box.y + box.height / 2.0 - height / 2) };
}

// Judges pictures taken while a control moves through `places`, in that order, and the overlay's
// pointer follows it: a picture is right when it shows the pointer at one place only, and at the
// control's place or close behind it: at most `steps` places back or at one the control left no more
// than `behind` before (a loaded machine stalls the mover as well as the page, or only the page).
// Pictures taken while nothing moves are not judged. Thread-safe: the mover reports, a grabber
// thread judges.
class PointerFollow {
public:
    using Clock = std::chrono::steady_clock;

    PointerFollow(std::vector<Rect> places, unsigned long colour, std::size_t steps,
                  std::chrono::milliseconds behind)
        : m_places(std::move(places)), m_left(m_places.size()), m_colour(colour), m_steps(steps),
          m_behind(behind)
    {}

    // The control is at `place` from now on.
    void move_to(std::size_t place)
    {
        std::lock_guard lock(m_mutex);
        m_left[m_at] = Clock::now();
        m_at = place;
    }
    void set_moving(bool moving) { m_moving = moving; }

    // The one place whose pointer corner is drawn in the picture of `area`; none when no place or
    // more than one has it.
    std::optional<std::size_t> place_in(RgbaFrame const& frame, Rect const& area) const
    {
        auto const drawn = [&](std::int64_t x, std::int64_t y) {
            x -= area.x;
            y -= area.y;
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
                return false;
            auto const p = frame.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            unsigned long const rgb = (static_cast<unsigned long>(p.r) << 16) | (p.g << 8) | p.b;
            return desktop_probe::is_close(rgb, m_colour, 60);
        };
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < m_places.size(); ++i) {
            auto const corner = pointer_corner(m_places[i]);
            // The dot and a point on each arm: a pointer one place off has at most one of them.
            if (drawn(corner.x, corner.y) && drawn(corner.x + 10, corner.y) &&
                drawn(corner.x, corner.y + 10)) {
                if (found)
                    return std::nullopt;
                found = i;
            }
        }
        return found;
    }

    // What is wrong with a picture of `area`; nothing when it is right or not judged.
    std::string judge(RgbaFrame const& frame, Rect const& area)
    {
        if (!m_moving.load())
            return {};
        auto const now = Clock::now();
        auto const place = place_in(frame, area);
        std::lock_guard lock(m_mutex);
        ++m_taken;
        std::string fault;
        if (!place) {
            fault = "no pointer, or more than one";
        } else if (*place == m_at) {
            m_lags.push_back(0);
        } else if (*place > m_at || !m_left[*place]) {
            fault = fmt::format("the pointer at place {}, where the control has not been", *place);
        } else {
            auto const late = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_left[*place]);
            m_lags.push_back(late.count());
            if (m_at - *place > m_steps && late > m_behind)
                fault =
                    fmt::format("the pointer at place {} {} ms after the control left it, now at place {}",
                                *place, late.count(), m_at);
        }
        if (!fault.empty() && m_wrong++ == 0)
            m_first_fault = fault;
        return fault;
    }

    int taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    int wrong() const
    {
        std::lock_guard lock(m_mutex);
        return m_wrong;
    }
    std::string first_fault() const
    {
        std::lock_guard lock(m_mutex);
        return m_first_fault;
    }
    // How far behind the control the pointer was in the pictures that showed it: the median and the
    // worst of nine in ten, in ms.
    std::string lags() const
    {
        std::lock_guard lock(m_mutex);
        auto sorted = m_lags;
        std::ranges::sort(sorted);
        auto const at = [&](double share) {
            return sorted.empty()
                       ? 0
                       : sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
        };
        return fmt::format("{} ms behind the control (median), {} ms (9 in 10)", at(0.5), at(0.9));
    }

private:
    std::vector<Rect> const m_places;
    mutable std::mutex m_mutex;
    std::size_t m_at = 0;
    std::vector<std::optional<Clock::time_point>> m_left;
    unsigned long const m_colour;
    std::size_t const m_steps;
    std::chrono::milliseconds const m_behind;
    std::atomic<bool> m_moving { false };
    int m_taken = 0;
    int m_wrong = 0;
    std::string m_first_fault;
    std::vector<long> m_lags;
};

} // namespace korivane::test
