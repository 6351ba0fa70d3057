#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "account/callback_listener.h"
#include "account/hosted_sign_in.h"
#include "app/app_handle.h"
#include "app/router_handover.h"
#include "desktop/held_keys.h"
#include "diag_log/full_frame_ring.h"
#include "guide/flow_context.h"
#include "guide/flow_state.h"
#include "guide/step_takeup.h"
#include "packs/learning.h"
#include "packs/pack.h"
#include "router/ai_router.h"
#include "router/router_lock.h"
#include "speech/tts_thread.h"
#include "tracking/tracking_services.h"
#include "util/guarded.h"
#include "util/result.h"

namespace korivane {

// The one state object of the run, registered with the window shell once start-up has loaded it and
// handed to every command that needs it. It lives until the process ends.
//
// Lock order:
// - `router_lock` is the outer lock. It may be held across long waits (a guidance request holds it
//   from prompt assembly to its stored reply). Only the step commands, the take-up of a panel page
//   that starts again, and the commands that make a session current (reopening a stored session or
//   a file) wait for it, each in a task of its own; every other command either does without the
//   router (the settings, the sessions folder and the session files, the token ledger, the
//   account) or leaves its change in `router_handover` for the router to take. No short lock is
//   held while waiting for it.
// - `settings_in_force` is a short lock of its own, so reading the settings never waits for a model
//   exchange; a settings save replaces it without holding `router_lock`.
// - `router_handover` has a short lock of its own, taken alone or inside `router_lock`: whoever takes
//   `router_lock` first gives the router what the handover keeps, under both locks. Giving never
//   waits (it rebuilds the model client without a network call), so the taking stays quick.
// - The short locks (`target_window`, `last_overlay`, `screen_baseline`, `chat_screenshots`,
//   `export_record`) are held only to copy values in or out, never across a wait, a window-system
//   call or an event, and may be taken briefly while `router_lock` is held.
// - When a turn is recorded, `export_record` is taken before `target_window`.
// - `chat_screenshots` nests inside `target_window` (a new task empties it under that lock).
// - The tracker and the held keys keep locks of their own, taken alone. The token ledger's lock is
//   taken alone or inside `router_lock` (a request books its tokens).
// - The hosted sign-in's lock (inside `hosted_session`) is the innermost: a refresh holds it across
//   its request and the save of the result, and the relay refreshes while `router_lock` is held.
//   So the account code reads the configuration from `settings_in_force` and releases it before it
//   may wait for the sign-in lock, and nothing waits for any other lock while holding it.
struct AppState {
    AppState(AiRouter built_router, std::shared_ptr<TrackingServices> tracking)
        : router_lock([this] { router_handover.give_to(router); }), router(std::move(built_router)),
          sessions_folder(router.session_store.sessions_folder()), usage_ledger(router.usage_ledger),
          settings_in_force(router.config), tracker(std::move(tracking))
    {}

    // The speech thread's queue.
    TtsSender speech_sender;
    // Combinations that the current step names and another program holds, kept for the next model
    // request's note; thread-safe by itself.
    HeldComboCache held_combos;
    // `.env` and "supabase_session.json" in the data folder.
    std::filesystem::path env_path;
    std::filesystem::path stored_session_path;

    // Held by a guidance request from prompt assembly to its stored reply, so that the current
    // session changes under no request half recorded. Taking it gives the router what
    // `router_handover` keeps, so every stage of a request that reads the router's settings reads
    // the saved ones, however long it waited.
    RouterLock router_lock;
    // The configuration in force, the token ledger, the sessions and the active client.
    AiRouter router; // guarded by router_lock
    // The router's sessions folder, which never changes: the session list and the stored pictures are
    // read from it without the router. Session files are replaced whole (a new file renamed over
    // the old), so a reader meets either the old file or the new one.
    std::filesystem::path const sessions_folder;
    // The router's token ledger, behind a lock of its own: the usage view reads and resets it
    // without the router.
    std::shared_ptr<Guarded<UsageLedger>> const usage_ledger;
    // What the commands changed for the router while a model exchange held it; the router is given
    // it by the next taking of `router_lock`, a request's or the task that a save starts.
    RouterHandover router_handover;
    // The settings in force, as `.env` holds them: the router's configuration, or the one a save has
    // just written and the router takes once the request under way lets it. Every command but the
    // step commands reads this copy, so a panel page that starts while a model answers gets the
    // user's settings at once.
    Guarded<AiConfig> settings_in_force;

    // The overlay, the click watch, the element-list cache and the window tracker; each keeps its
    // own lock.
    std::shared_ptr<TrackingServices> tracker;

    Guarded<TargetWindowState> target_window;
    // The step commands at work (guide, next_step, send_correction, retry_locate); thread-safe by
    // itself. A panel page that starts again waits for them before it takes up the step on show.
    StepCommandsAtWork step_commands;
    // The last step drawn on the overlay; absent until a step was presented.
    Guarded<std::optional<LastOverlay>> last_overlay;
    Guarded<ScreenBaseline> screen_baseline;
    // The model frames of the latest requests, by request id.
    FullFrameRing chat_screenshots;
    ClickCursor click_cursor;
    Guarded<ExportRecord> export_record;
    // The folder the last folder export or folder pick chose; none at start, never stored. Taken
    // after `export_record` when both are needed, and never held while a dialog is open.
    Guarded<std::optional<std::filesystem::path>> last_export_folder;

    // The one holder of the hosted sign-in, shared with the router's relay client; thread-safe by
    // itself.
    std::shared_ptr<HostedSignIn> hosted_session;
    // The loopback listener that Google sign-in's browser comes back to; started on first use.
    CallbackListener oauth_listener;
    // Where it listens: the fixed sign-in port, another one in tests.
    CallbackListener::Options oauth_listener_options;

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

// The flows' view of the state, for one command.
inline FlowContext flow_context(AppState& state, AppHandle& app, Platform& platform)
{
    return FlowContext { app,
                         platform,
                         *state.tracker,
                         state.router_lock,
                         state.router,
                         state.target_window,
                         state.last_overlay,
                         state.screen_baseline,
                         state.chat_screenshots,
                         state.click_cursor,
                         state.export_record,
                         state.held_combos,
                         app.folders().data,
                         {} };
}

} // namespace korivane
