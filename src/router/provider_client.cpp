/*
 * Builds the one client that the configured api_provider selects and wraps it with its kind in a
 * ProviderClient. build_provider_client_for maps the name to a ProviderKind, then a helper checks
 * the settings, creates the client and, for Gemini and OpenAI, attaches the runner for look calls.
 * DeepSeek, OpenAI, Qwen and custom share one helper and one client type. An unknown name, missing
 * settings and a failed creation all give the same empty result.
 */
#include "router/provider_client.h"

#include <array>
#include <chrono>
#include <utility>

#include "router/look_runners.h"
#include "util/log.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::ai::router" };

// A name's position is the numeric value of its ProviderKind, since both conversions below cast
// between the two: "deepseek" is 3, "managed" is 7. Reordering one side alone would select the
// wrong client. A size larger than the list would leave empty entries that match an empty
// api_provider.
constexpr std::array<std::string_view, 8> PROVIDER_NAMES { "anthropic", "gemini", "ollama", "deepseek",
                                                           "openai",    "qwen",   "custom", "managed" };

std::optional<ProviderClient> anthropic(AiConfig const& config, ProviderClientParts const& parts)
{
    // A missing key ends the build silently, while a failed creation is logged; the caller sees
    // the same empty result for both.
    if (!config.anthropic_api_key)
        return std::nullopt;
    auto made = new_anthropic_client(*config.anthropic_api_key, config.anthropic_model,
                                     { .api_origin = parts.endpoints.anthropic_origin,
                                       .timeout = std::chrono::seconds(config.request_timeout_secs),
                                       .ca_file = parts.endpoints.ca_file });
    if (!made) {
        LOG.error("AnthropicClient init failed: {}", made.error());
        return std::nullopt;
    }
    return ProviderClient { ProviderKind::anthropic, std::move(*made) };
}

std::optional<ProviderClient> gemini(AiConfig const& config, ProviderClientParts const& parts)
{
    if (!config.gemini_api_key)
        return std::nullopt;
    auto made = create_gemini_client({ .api_key = *config.gemini_api_key,
                                       .model = config.gemini_model,
                                       .reasoning_effort = config.reasoning_effort,
                                       .thinking_budget = config.gemini_thinking_budget,
                                       .base_url = parts.endpoints.gemini_base_url,
                                       .timeout = std::chrono::seconds(config.request_timeout_secs) });
    if (!made) {
        LOG.error("GeminiClient init failed: {}", made.error());
        return std::nullopt;
    }
    made->run_look = gemini_look_runner(parts.look_services);
    return ProviderClient { ProviderKind::gemini, std::move(*made) };
}

// Needs no key, and takes its timeout from ollama_timeout_secs instead of the request_timeout_secs
// the other providers use.
std::optional<ProviderClient> ollama(AiConfig const& config)
{
    auto made = new_ollama_client(config.ollama_model, config.ollama_base_url,
                                  std::chrono::seconds(config.ollama_timeout_secs));
    if (!made) {
        LOG.error("OllamaClient init failed: {}", made.error());
        return std::nullopt;
    }
    return ProviderClient { ProviderKind::ollama, std::move(*made) };
}

struct ChatProvider {
    std::string_view label;
    std::string_view failure; // the log line's prefix
};

// The strings come by value so that they can be moved into the client's options while config stays
// untouched. DeepSeek and OpenAI pass an empty base_url; both API bases go along for every kind.
std::optional<ProviderClient> chat(ProviderKind kind, ChatProvider provider, std::string api_key,
                                   std::string model, std::string base_url, AiConfig const& config,
                                   ProviderClientParts const& parts)
{
    auto made = DeepSeekClient::create({ .label = std::string(provider.label),
                                         .api_key = std::move(api_key),
                                         .model = std::move(model),
                                         .base_url = std::move(base_url),
                                         .reasoning_effort = config.reasoning_effort,
                                         .deepseek_api_base = parts.endpoints.deepseek_api_base,
                                         .openai_api_base = parts.endpoints.openai_api_base,
                                         .timeout = std::chrono::seconds(config.request_timeout_secs),
                                         .ca_file = parts.endpoints.ca_file,
                                         .clock = parts.endpoints.clock });
    if (!made) {
        LOG.error("{} init failed: {}", provider.failure, made.error());
        return std::nullopt;
    }
    // Only the Responses road offers look tools; the chat-completions providers never call it.
    if (kind == ProviderKind::openai)
        made->run_look = responses_look_runner(parts.look_services);
    return ProviderClient { kind, std::move(*made) };
}

// Unlike a missing API key, a missing URL or anon key is logged. The URL is checked first, so with
// both absent only the URL is reported.
std::optional<ProviderClient> managed(AiConfig const& config, ProviderClientParts const& parts)
{
    if (!config.supabase_url) {
        LOG.error("SUPABASE_URL not configured");
        return std::nullopt;
    }
    if (!config.supabase_anon_key) {
        LOG.error("SUPABASE_ANON_KEY not configured");
        return std::nullopt;
    }
    ManagedClientSettings settings;
    settings.supabase_url = *config.supabase_url;
    settings.anon_key = *config.supabase_anon_key;
    settings.model = config.managed_model;
    settings.tier = config.managed_tier;
    settings.timeout = std::chrono::seconds(config.request_timeout_secs);
    settings.ca_file = parts.endpoints.ca_file;
    settings.clock = parts.endpoints.clock;
    auto made = new_managed_client(std::move(settings), parts.sign_in);
    if (!made) {
        LOG.error("ManagedClient init failed: {}", made.error());
        return std::nullopt;
    }
    return ProviderClient { ProviderKind::managed, std::move(*made) };
}

} // namespace

// The match is exact: "openai" at index 4 gives the kind with value 4, "OpenAI" gives none.
std::optional<ProviderKind> provider_kind_from_wire(std::string_view api_provider)
{
    for (std::size_t i = 0; i < PROVIDER_NAMES.size(); ++i) {
        if (PROVIDER_NAMES[i] == api_provider)
            return static_cast<ProviderKind>(i);
    }
    return std::nullopt;
}

// The index is not checked, so kind must be one of the eight values in the table.
std::string_view to_wire(ProviderKind kind)
{
    return PROVIDER_NAMES[static_cast<std::size_t>(kind)];
}

void ProviderClient::set_expected_result(bool on)
{
    // The managed client sits behind a unique_ptr, which must not be null here, and has a setter;
    // the others are held by value with a plain field. The choice needs if constexpr because the
    // branch not taken would not compile for that type, and decay_t because decltype(held) is a
    // reference that would never equal the unique_ptr type.
    std::visit(
        [on](auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::unique_ptr<ManagedClient>>)
                held->set_expected_result(on);
            else
                held.expected_result = on;
        },
        client);
}

// Null for every other provider. The pointer is borrowed: it is valid only while this
// ProviderClient keeps the same client.
ManagedClient* ProviderClient::managed()
{
    auto* held = std::get_if<std::unique_ptr<ManagedClient>>(&client);
    return held ? held->get() : nullptr;
}

std::optional<ProviderClient> build_provider_client_for(AiConfig const& config,
                                                        ProviderClientParts const& parts)
{
    auto const kind = provider_kind_from_wire(config.api_provider);
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case ProviderKind::anthropic:
        return anthropic(config, parts);
    case ProviderKind::gemini:
        return gemini(config, parts);
    case ProviderKind::ollama:
        return ollama(config);
    case ProviderKind::deepseek:
        // The key is checked before the call because chat takes a plain string and could not tell
        // a missing key from an empty one.
        if (!config.deepseek_api_key)
            return std::nullopt;
        return chat(*kind, { DEEPSEEK_LABEL, "DeepSeekClient" }, *config.deepseek_api_key,
                    config.deepseek_model, {}, config, parts);
    case ProviderKind::openai:
        if (!config.openai_api_key)
            return std::nullopt;
        return chat(*kind, { OPENAI_LABEL, "OpenAI client" }, *config.openai_api_key, config.openai_model, {},
                    config, parts);
    case ProviderKind::qwen:
        if (!config.qwen_api_key)
            return std::nullopt;
        return chat(*kind, { QWEN_LABEL, "Qwen client" }, *config.qwen_api_key, config.qwen_model,
                    config.qwen_base_url, config, parts);
    case ProviderKind::custom:
        // A blank base URL means the user has not set the provider up yet: nothing to report.
        if (unicode::trim(config.custom_base_url).empty())
            return std::nullopt;
        // The key is optional here: a missing one becomes an empty string instead of ending the
        // build.
        return chat(*kind, { CUSTOM_LABEL, "Custom client" }, config.custom_api_key.value_or(std::string()),
                    config.custom_model, config.custom_base_url, config, parts);
    case ProviderKind::managed:
        return managed(config, parts);
    }
    // Each kind in the name table has a case that returns, so only a value outside the table would
    // get here.
    return std::nullopt;
}

} // namespace korivane
