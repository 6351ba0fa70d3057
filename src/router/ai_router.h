#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/hosted_sign_in.h"
#include "gfx/rgba_frame.h"
#include "platform/ocr_engine.h"
#include "router/look_context.h"
#include "router/provider_client.h"
#include "session/session_record.h"
#include "session/session_store.h"
#include "settings/config.h"
#include "usage/usage.h"
#include "util/guarded.h"

// The object through which every guidance request reaches a model: the settings, the token ledger,
// the sessions, the active provider client, and what the guidance flow and the clients hand each
// other around a request.
//
// No lock of its own: the application state keeps it behind one mutex, held for a whole request
// (resend included) by route_request's caller, and while it takes settings saved meanwhile. The
// token ledger inside has a lock of its own.
namespace korivane {

// The turns of history sent with each request.
inline constexpr std::uint64_t HISTORY_TURNS = 5;

struct AiRouter {
    AiConfig config;
    // Shared with the usage commands, which read it without the router; never null.
    std::shared_ptr<Guarded<UsageLedger>> usage_ledger;
    SessionStore session_store;
    // The history sent with the last request, one "[role] text" line per message.
    std::string last_history_text;
    // The application's one hosted sign-in, handed to every relay client the router builds.
    std::shared_ptr<HostedSignIn> sign_in;
    std::optional<ProviderClient> client;
    TokenUsage last_usage;
    std::uint64_t last_history_count = 0;
    // Filled by the guidance flow before each request.
    std::shared_ptr<RgbaFrame const> look_frame;
    std::shared_ptr<std::vector<RecallScreen> const> look_recall;
    std::shared_ptr<LookTree const> look_ui_tree;
    std::uint64_t history_turns = HISTORY_TURNS;
    // What every client is built from besides the settings.
    ProviderClientParts client_parts;
};

// Sets the prompt's screen-first wording from SCREEN_FIRST_RULES (for the life of the process) and
// builds the router with the client of the configured provider, if one can be built. A null
// sign-in becomes a memory-only one. read_text reads through the OCR engine, which must outlive the
// router. Never fails.
AiRouter create_router(AiConfig config, UsageLedger ledger, SessionStore store,
                       std::shared_ptr<HostedSignIn> sign_in, OcrEngine& ocr_engine,
                       ProviderEndpoints endpoints = {});

// Replaces `client` with one built from the router's config when one can be built, else keeps it;
// then copies EXPECTED_RESULT into whichever client is held. Never fails.
void build_provider_client(AiRouter& router);

// After the settings were saved: takes the new settings and rebuilds the client. A failed build
// leaves no client. A relay client rebuilt here shares the old one's sign-in holder, so a sign-in
// refreshed or created since start-up is kept; the screen-first wording is left as it was. Never
// fails.
void reconfigure_router(AiRouter& router, AiConfig config);

// The configured model of the provider; the API_PROVIDER value itself for an unknown provider.
std::string resolve_model_name(AiConfig const& config);

} // namespace korivane
