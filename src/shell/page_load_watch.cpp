#include "shell/page_load_watch.h"

#include <algorithm>

namespace korivane {

std::uint64_t PageLoadWatch::load_started()
{
    m_alive = false;
    return ++m_load;
}

void PageLoadWatch::alive()
{
    m_alive = true;
    m_gave_up = false;
    m_reloads = 0;
    m_crashes = 0;
}

PageLoadWatch::Step PageLoadWatch::deadline_passed(std::uint64_t load)
{
    // A deadline superseded by later progress, or of a page that has spoken since, is of no concern.
    if (load != m_load || m_alive)
        return Step::nothing;
    return failed();
}

PageLoadWatch::Step PageLoadWatch::process_ended()
{
    m_alive = false;
    // The load that process served is over: its deadline, still to come, is of no concern.
    ++m_load;
    m_delay = std::chrono::milliseconds(0);
    if (m_gave_up)
        return Step::nothing;
    ++m_crashes;
    if (m_crashes > 1) {
        auto delay = FIRST_CRASH_BACKOFF;
        for (int crash = 2; crash < m_crashes && delay < LONGEST_CRASH_BACKOFF; ++crash)
            delay *= 2;
        m_delay = std::min(delay, LONGEST_CRASH_BACKOFF);
    }
    return Step::reload;
}

PageLoadWatch::Step PageLoadWatch::failed()
{
    m_alive = false;
    m_delay = std::chrono::milliseconds(0);
    if (m_gave_up)
        return Step::nothing;
    if (m_reloads >= MAX_RELOADS) {
        m_gave_up = true;
        return Step::give_up;
    }
    ++m_reloads;
    return Step::reload;
}

} // namespace korivane
