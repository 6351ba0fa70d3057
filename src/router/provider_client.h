#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/hosted_sign_in.h"
#include "router/clients/anthropic_client.h"
#include "router/clients/chat_client.h"
#include "router/clients/gemini_client.h"
#include "router/clients/ollama_client.h"
#include "router/clients/relay_client.h"
#include "router/look_tool_run.h"
#include "settings/config.h"
#include "util/clock.h"

// The one active model client, chosen by the API_PROVIDER setting.
namespace korivane {

// The eight providers, in the order of their names below.
enum class ProviderKind : std::uint8_t { anthropic, gemini, ollama, deepseek, openai, qwen, custom, managed };

// The provider of an API_PROVIDER value: the whole text, case and spaces counting. None for any
// other value.
std::optional<ProviderKind> provider_kind_from_wire(std::string_view api_provider);
std::string_view to_wire(ProviderKind kind);

// Where the clients send their requests: the providers' own hosts unless a test points them at a
// local stand-in.
struct ProviderEndpoints {
    std::string anthropic_origin = std::string(ANTHROPIC_API_ORIGIN);
    std::string gemini_base_url = std::string(GEMINI_API_BASE);
    std::string deepseek_api_base = "https://api.deepseek.com";
    std::string openai_api_base = "https://api.openai.com";
    // Extra trust for the clients that take it (tests serve TLS with their own CA).
    std::optional<std::string> ca_file;
    Clock const* clock = &SystemClock::instance();
};

// The DeepSeek, OpenAI, Qwen and Custom providers share one client type; `kind` tells them apart.
// The relay client lives on the heap because its status has a lock of its own.
struct ProviderClient {
    using Client = std::variant<AnthropicClient, GeminiClient, OllamaClient, DeepSeekClient,
                                std::unique_ptr<ManagedClient>>;

    ProviderKind kind;
    Client client;

    void set_expected_result(bool on);
    // The relay client, when this is the managed provider.
    ManagedClient* managed();
};

// What a client is built from besides the settings.
struct ProviderClientParts {
    // Handed to every relay client, so that a rebuilt one keeps the sign-in.
    std::shared_ptr<HostedSignIn> sign_in;
    // Behind the look tools of the Gemini and OpenAI clients.
    LookServices look_services;
    ProviderEndpoints endpoints;
};

// The client of the configured provider. None, with the reason logged where one is owed, when the
// provider is unknown, a required setting is missing or the client could not be built.
std::optional<ProviderClient> build_provider_client_for(AiConfig const& config,
                                                        ProviderClientParts const& parts);

} // namespace korivane
