#include "shell/page_load_watch.h"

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
}

PageLoadWatch::Step PageLoadWatch::deadline_passed(std::uint64_t load)
{
    // A deadline superseded by later progress, or of a page that has spoken since, is of no concern.
    if (load != m_load || m_alive)
        return Step::nothing;
    return trouble();
}

PageLoadWatch::Step PageLoadWatch::trouble()
{
    m_alive = false;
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
