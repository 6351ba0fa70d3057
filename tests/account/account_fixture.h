#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "account/hosted_account.h"
#include "platform/fake/fake_secret_store.h"
#include "support/fake_app_handle.h"
#include "support/fake_hosted_backend.h"
#include "support/temp_dir.h"

namespace korivane::test {

inline constexpr std::int64_t NOW_MS = 1'700'000'000'000;
inline constexpr std::int64_t NOW = NOW_MS / 1000;

// A routed hosted backend, a stored sign-in in a temporary data folder with an in-memory secret
// store, and the account services over them, on a hand-driven clock.
struct AccountFixture {
    explicit AccountFixture(HostedRoutes routes = {}) : backend(FakeHostedBackend::ByRoute {}, std::move(routes)) {}

    AccountServices services()
    {
        return AccountServices {
            .backend_config = [this]() -> Result<BackendConfig> {
                if (!configured)
                    return fail("SUPABASE_URL not configured");
                return BackendConfig { backend.base_url(), "anon-key" };
            },
            .reset_relay = [this] { ++relay_resets; },
            .sign_in = *sign_in,
            .http = *http::HttpClient::create(http_options),
            .clock = clock,
        };
    }

    std::filesystem::path session_file() const { return data.path() / "supabase_session.json"; }
    // The requests that went to one route ("POST /auth/v1/logout"), the query ignored.
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const
    {
        std::vector<RecordedRequest> found;
        for (auto const& request : backend.requests())
            if (request.method == method && request.target.substr(0, request.target.find('?')) == path)
                found.push_back(request);
        return found;
    }

    FakeHostedBackend backend;
    ManualClock clock { NOW_MS };
    TempDir data;
    FakeSecretStore store;
    std::shared_ptr<HostedSignIn> sign_in =
        std::make_shared<HostedSignIn>(HostedSignIn::Storage { data.path(), store, false });
    http::HttpOptions http_options = session_refresh_http_options();
    bool configured = true;
    std::atomic<int> relay_resets { 0 };
    testing::FakeAppHandle app;
};

// A sign-in that stays valid for an hour.
inline SupabaseSession held_session(std::string access = "held-access", std::string refresh = "held-refresh")
{
    return { std::move(access), std::move(refresh), NOW + 3600 };
}

// The events sent so far, once the main-thread work posted by the commands has run.
inline std::vector<std::string> events_sent(testing::FakeAppHandle& app)
{
    app.advance(std::chrono::milliseconds(0));
    std::vector<std::string> events;
    for (auto const& emitted : app.emitted)
        events.push_back(emitted.event);
    return events;
}

} // namespace korivane::test
