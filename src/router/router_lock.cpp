#include "router/router_lock.h"

namespace korivane {

void RouterLock::lock()
{
    m_mutex.lock();
    run_on_taken();
}

bool RouterLock::try_lock()
{
    if (!m_mutex.try_lock())
        return false;
    run_on_taken();
    return true;
}

void RouterLock::unlock()
{
    m_mutex.unlock();
}

void RouterLock::run_on_taken()
{
    if (!m_on_taken)
        return;
    // A lock whose taking failed is not held: the lock guards that called us do not unlock it.
    try {
        m_on_taken();
    } catch (...) {
        m_mutex.unlock();
        throw;
    }
}

} // namespace korivane
