#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "router/ai_router.h"
#include "settings/config.h"
#include "util/guarded.h"
#include "util/runtime.h"

namespace korivane {

struct AppState;

// What the panel's commands leave for the router while a model exchange holds it, so that none of
// them waits for the exchange: the settings a save wrote, and the forgetting of what the relay
// recorded from its replies (a sign-out, a deleted account). The router takes them as soon as the
// exchange under way lets go of it, and a model exchange that takes the router first takes them
// before it reads the router's settings: no request starts on settings older than the saved ones.
// Settings kept again replace the ones kept before, so the last save wins.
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

// Gives the router what `handover` keeps: at once when the router is free, else through a task,
// started by `spawn`, that waits for the router and gives it then. Never waits itself.
void hand_over_soon(std::mutex& router_lock, AiRouter& router, RouterHandover& handover,
                    std::function<void(TaskFunction)> const& spawn);

// The same for the application's router; the waiting task keeps the state alive.
void hand_over_soon(std::shared_ptr<AppState> const& state);

} // namespace korivane
