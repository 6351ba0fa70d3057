#include <chrono>

#include <gtest/gtest.h>

#include "app/ollama_models.h"
#include "support/fake_http_server.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

// A server that takes the connection and never answers: the listing gives up after its five
// seconds with the client's time-out, rather than leaving the settings page waiting. The HTTP
// client runs on the real clock, so this waits the real five seconds.
TEST(OllamaModels, ASilentServerEndsTheListingAfterFiveSeconds)
{
    test::ScriptedResponse silent;
    silent.never_answer = true;
    test::FakeHttpServer server({ silent });

    auto const started = std::chrono::steady_clock::now();
    auto const listed = list_ollama_models(server.url(""));
    auto const waited = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(listed.has_value());
    ASSERT_FALSE(listed.error().causes().empty()) << listed.error().render();
    EXPECT_EQ(listed.error().causes()[0], "operation timed out") << listed.error().render();
    EXPECT_NE(listed.error().message().find("/api/tags"), std::string::npos) << listed.error().render();
    EXPECT_GE(waited, OLLAMA_TAGS_TIMEOUT - 100ms);
    // Well short of any other limit that could have ended it instead.
    EXPECT_LT(waited, 30s);
}

} // namespace
} // namespace korivane
