// What the commands leave for the router while a model exchange holds it, and when the router takes
// it: at once when it is free, else as soon as it is let go.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/router_handover.h"
#include "guide/router_fixture.h"
#include "router/route_request.h"
#include "support/fake_hosted_backend.h"
#include "support/recording_stream_sink.h"

namespace korivane {
namespace {

AiConfig ollama_with_model(std::string model)
{
    AiConfig config = default_ai_config();
    config.api_provider = "ollama";
    config.ollama_model = std::move(model);
    return config;
}

TEST(RouterHandover, AFreeRouterTakesTheSettingsAtOnceABusyOneTheLastSavedWhenItIsLetGo)
{
    test::RouterFixture fixture(ollama_with_model("first"));
    auto& router = fixture.router;
    RouterHandover handover;
    // As the application state builds it.
    RouterLock router_lock([&] { handover.give_to(router); });
    std::vector<TaskFunction> waiting;
    auto const spawn = [&](TaskFunction task) { waiting.push_back(std::move(task)); };

    handover.keep_settings(ollama_with_model("free"));
    hand_over_soon(router_lock, spawn);
    EXPECT_EQ(router.config.ollama_model, "free");
    EXPECT_TRUE(waiting.empty());

    std::unique_lock exchange(router_lock);
    for (auto const* model : { "second", "third" }) {
        handover.keep_settings(ollama_with_model(model));
        hand_over_soon(router_lock, spawn);
    }
    // The exchange under way goes on with the settings it started with.
    EXPECT_EQ(router.config.ollama_model, "free");
    ASSERT_EQ(waiting.size(), 2u);

    std::thread first_waiter(std::move(waiting[0]));
    exchange.unlock();
    first_waiter.join();
    EXPECT_EQ(router.config.ollama_model, "third");
    ASSERT_TRUE(router.client.has_value());
    EXPECT_EQ(router.client->kind, ProviderKind::ollama);

    // Taken already: the second waiter finds nothing left and changes nothing.
    router.config.ollama_model = "changed since";
    waiting[1]();
    EXPECT_EQ(router.config.ollama_model, "changed since");
}

// A sign-out while the relay answers: what the relay recorded from its replies stays until the
// router is given the reset, then it is gone.
TEST(RouterHandover, TheRelaysRecordedReplyIsForgottenWhenTheRouterIsGivenTheReset)
{
    test::FakeHostedBackend backend(
        { test::hosted_token_reply("access", "refresh"),
          test::relay_tool_call_reply(test::one_step_arguments("Go"), { { "x-coin-balance", "1200" } }) });
    AiConfig managed = default_ai_config();
    managed.api_provider = "managed";
    managed.supabase_url = backend.base_url();
    test::RouterFixture fixture(managed);
    auto& router = fixture.router;
    test::RecordingSink sink;
    ASSERT_TRUE(route_request(router, "Save", std::nullopt, std::nullopt, sink.sink()).has_value());
    ASSERT_NE(router.client->managed(), nullptr);
    ASSERT_EQ(router.client->managed()->coin_balance(), 1200);

    RouterHandover handover;
    handover.keep_relay_reset();
    EXPECT_EQ(router.client->managed()->coin_balance(), 1200);
    handover.give_to(router);
    EXPECT_EQ(router.client->managed()->status(), RelayStatus {});
}

} // namespace
} // namespace korivane
