/*
 * Assembles the router and keeps its provider client in step with the settings. Start-up and a
 * settings change both end in the same build step, which reads the config and the client parts out
 * of the router, so both must be in place before it runs. The sign-in holder is one shared object
 * referenced by the router and by the parts, which is how it survives the replacement of a client.
 */
#include "router/ai_router.h"

#include <utility>

#include "ai/system_prompt.h"
#include "router/look_runners.h"

namespace korivane {

AiRouter create_router(AiConfig config, UsageLedger ledger, SessionStore store,
                       std::shared_ptr<HostedSignIn> sign_in, OcrEngine& ocr_engine,
                       ProviderEndpoints endpoints)
{
    // Has to read the config before it is moved into the router below.
    configure_screen_first_wording(config.screen_first_rules);
    if (!sign_in)
        sign_in = std::make_shared<HostedSignIn>();
    // Copies the shared pointer, because the router takes the original further down; both then
    // refer to the same sign-in.
    ProviderClientParts parts { .sign_in = sign_in,
                                .look_services = { .recognize_text = ocr_text_recognizer(ocr_engine) },
                                .endpoints = std::move(endpoints) };
    AiRouter router { .config = std::move(config),
                      .usage_ledger = std::make_shared<Guarded<UsageLedger>>(std::move(ledger)),
                      .session_store = std::move(store),
                      .last_history_text = {},
                      .sign_in = std::move(sign_in),
                      .client = std::nullopt,
                      .last_usage = {},
                      .last_history_count = 0,
                      .look_frame = nullptr,
                      .look_recall = nullptr,
                      .look_ui_tree = nullptr,
                      .history_turns = HISTORY_TURNS,
                      .client_parts = std::move(parts) };
    build_provider_client(router);
    return router;
}

void build_provider_client(AiRouter& router)
{
    if (auto built = build_provider_client_for(router.config, router.client_parts))
        router.client = std::move(built);
    bool const expected_result = router.config.expected_result_enabled;
    // The switch is applied after the build and also to a client that was kept, so a failed build
    // still leaves the held client with the current setting.
    if (router.client)
        router.client->set_expected_result(expected_result);
    log_expected_result_switch(expected_result);
}

void reconfigure_router(AiRouter& router, AiConfig config)
{
    // Stored first because the build reads the router's own config. The old client is then dropped
    // before the build, so a failure leaves none instead of one that still uses the previous
    // settings.
    router.config = std::move(config);
    // The relay clients share the router's sign-in holder, so the sign-in that the old client may
    // have refreshed is already the one the new client starts from; nothing to carry over by hand.
    router.client.reset();
    build_provider_client(router);
}

std::string resolve_model_name(AiConfig const& config)
{
    auto const kind = provider_kind_from_wire(config.api_provider);
    if (!kind)
        return config.api_provider;
    // There is no default case, so compilers that check enum switches can point out a newly added
    // provider; the return after the switch covers a value that matches no case.
    switch (*kind) {
    case ProviderKind::anthropic:
        return config.anthropic_model;
    case ProviderKind::gemini:
        return config.gemini_model;
    case ProviderKind::ollama:
        return config.ollama_model;
    case ProviderKind::deepseek:
        return config.deepseek_model;
    case ProviderKind::openai:
        return config.openai_model;
    case ProviderKind::qwen:
        return config.qwen_model;
    case ProviderKind::custom:
        return config.custom_model;
    case ProviderKind::managed:
        return config.managed_model;
    }
    return config.api_provider;
}

} // namespace korivane
