#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "router/ai_router.h"
#include "router/router_lock.h"
#include "settings/config.h"
#include "util/guarded.h"
#include "util/runtime.h"

namespace korivane {

struct AppState;

// What the panel's commands leave for the router while a model exchange holds it, so that none of
// them waits for the exchange: the settings a save wrote, and the forgetting of what the relay
// recorded from its replies (a sign-out, a deleted account). The owner of the router's lock gives
// them to the router whenever that lock is taken (see RouterLock), so the router has them as soon
// as the exchange under way lets go of it, and a request that was waiting for the router reads the
// saved settings from its first look at them on. Settings kept again replace the ones kept before,
// so the last save wins.
//
// Its short lock is taken alone or inside the router's lock, and never held while waiting.
class RouterHandover {
public:
    void keep_settings(AiConfig config);
    void keep_relay_reset();

    // Gives the router what is kept, the settings first, and forgets it. The caller holds the
    // router's lock.
    void give_to(AiRouter& router);

private:
    struct Kept {
        std::optional<AiConfig> settings;
        bool relay_reset = false;
    };
    Guarded<Kept> m_kept;
};

// Takes the router's lock once, which gives the router what its handover keeps: at once when the
// router is free, else in a task, started by `spawn`, that waits for it. Never waits itself.
void hand_over_soon(RouterLock& router_lock, std::function<void(TaskFunction)> const& spawn);

// The same for the application's router; the waiting task keeps the state alive.
void hand_over_soon(std::shared_ptr<AppState> const& state);

} // namespace korivane
