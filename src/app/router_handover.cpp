#include "app/router_handover.h"

#include <utility>

#include "app/app_state.h"

namespace korivane {

void RouterHandover::keep_settings(AiConfig config)
{
    m_kept.lock()->settings = std::move(config);
}

void RouterHandover::keep_relay_reset()
{
    m_kept.lock()->relay_reset = true;
}

void RouterHandover::give_to(AiRouter& router)
{
    auto kept = std::exchange(*m_kept.lock(), Kept {});
    // Settings first: a sign-out kept before a save that switched to the relay then also reaches
    // the relay client the save built, which has nothing to forget yet.
    if (kept.settings)
        reconfigure_router(router, std::move(*kept.settings));
    if (kept.relay_reset && router.client)
        if (ManagedClient* relay = router.client->managed())
            relay->reset_managed_session();
}

void hand_over_soon(RouterLock& router_lock, std::function<void(TaskFunction)> const& spawn)
{
    // Taking the router's lock is what gives the router what is kept.
    if (std::unique_lock free(router_lock, std::try_to_lock); free.owns_lock())
        return;
    spawn([&router_lock] { std::lock_guard given(router_lock); });
}

void hand_over_soon(std::shared_ptr<AppState> const& state)
{
    hand_over_soon(state->router_lock, [state](TaskFunction give) {
        spawn_task([state, give = std::move(give)]() mutable { give(); });
    });
}

} // namespace korivane
