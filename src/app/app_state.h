#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "account/hosted_sign_in.h"
#include "app/app_handle.h"
#include "desktop/held_keys.h"
#include "packs/learning.h"
#include "packs/pack.h"
#include "router/ai_router.h"
#include "speech/tts_thread.h"
#include "util/result.h"

namespace korivane {

// The one state object of the run, registered with the window shell once start-up has loaded it and
// handed to every command that needs it. It lives until the process ends.
//
// Lock order: `router_lock` is the outer lock; nothing else is held while waiting for it.
struct AppState {
    explicit AppState(AiRouter built_router) : router(std::move(built_router)) {}

    // The speech thread's queue.
    TtsSender speech_sender;
    // Combinations that the current step names and another program holds, kept for the next model
    // request's note; thread-safe by itself.
    HeldComboCache held_combos;
    // `.env` and "supabase_session.json" in the data folder.
    std::filesystem::path env_path;
    std::filesystem::path stored_session_path;

    // Held by a guidance request from prompt assembly to its stored reply, so commands that read the
    // settings or the ledger wait for it rather than see a request half recorded.
    std::mutex router_lock;
    // The configuration in force, the token ledger, the sessions and the active client.
    AiRouter router; // guarded by router_lock

    // The one holder of the hosted sign-in, shared with the router's relay client; thread-safe by
    // itself.
    std::shared_ptr<HostedSignIn> hosted_session;

    // Loaded once before the state is registered and never changed afterwards: read without a lock.
    std::vector<Pack> packs;
    // The learned guides behind their own short lock (taken after `router_lock`, never before).
    LearnedNotes learned_notes;
};

// The registered state for a command, or the shell's "state not managed" refusal while start-up is
// still loading it.
inline Result<std::shared_ptr<AppState>> require_app_state(AppHandle& app, std::string_view command)
{
    return app.state().require<AppState>("state", command);
}

} // namespace korivane
