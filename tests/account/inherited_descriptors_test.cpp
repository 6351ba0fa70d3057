// A process the program starts while a model request or the sign-in listener is open holds none of
// their descriptors. The pages' web processes are started with every descriptor that is not marked
// close-on-exec: one that inherited a request's connection kept it open after the program had let
// go of it, so the server went on answering a request the user had cancelled.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "account/callback_listener.h"
#include "support/descriptor_targets.h"
#include "support/fake_http_server.h"
#include "util/http.h"

namespace korivane {
namespace {

using test::child_holds;
using test::descriptor_targets;
using test::FakeHttpServer;
using test::ScriptedResponse;

TEST(InheritedDescriptors, AChildStartedWhileARequestAndTheSignInListenerAreOpenHoldsNoneOfThem)
{
    auto const before = descriptor_targets(::getpid());

    // A streamed answer held open after its first piece, as a model's answer is while it is written.
    FakeHttpServer server({ ScriptedResponse::streamed({ { "first" }, { "held", {}, true } }) });
    auto client = http::HttpClient::create({});
    ASSERT_TRUE(client.has_value()) << client.error().render();
    auto response = client->send(client->get(server.url("/stream")));
    ASSERT_TRUE(response.has_value()) << response.error().render();
    auto first = response->next(std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().render();

    CallbackListener listener;
    auto started = listener.ensure({ .port = 0 });
    ASSERT_TRUE(started.has_value()) << started.error().render();

    std::vector<std::string> opened;
    for (auto const& [fd, target] : descriptor_targets(::getpid()))
        if (!before.contains(fd) || before.at(fd) != target)
            opened.push_back(target);
    // The client's connection, libcurl's own pair, the listener's socket and its wake-up at least.
    ASSERT_GE(opened.size(), 4U);

    for (auto const& target : child_holds())
        EXPECT_EQ(std::ranges::count(opened, target), 0) << "the child inherited " << target;

    server.release();
}

} // namespace
} // namespace korivane
