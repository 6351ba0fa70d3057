// A process the program starts while a model request or the sign-in listener is open holds none of
// their descriptors. The pages' web processes are started with every descriptor that is not marked
// close-on-exec: one that inherited a request's connection kept it open after the program had let
// go of it, so the server went on answering a request the user had cancelled.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account/callback_listener.h"
#include "support/fake_http_server.h"
#include "util/descriptors.h"
#include "util/file_io.h"
#include "util/http.h"

extern char** environ;

namespace korivane {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

// What a descriptor of this process refers to ("socket:[1234]", "pipe:[99]", a path).
std::string target_of(std::string const& link)
{
    std::string target(4096, '\0');
    ssize_t const length = ::readlink(link.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return target;
}

std::map<int, std::string> own_descriptors()
{
    std::map<int, std::string> descriptors;
    for (int const fd : open_descriptors())
        descriptors[fd] = target_of("/proc/self/fd/" + std::to_string(fd));
    return descriptors;
}

// What a child started with every inheritable descriptor (as WebKit starts its web processes)
// holds beyond its standard streams, as targets; its own listing of the folder left out.
std::vector<std::string> child_holds()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return { "<no pipe>" };
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    char const* argv[] = { "find", "/proc/self/fd", "-mindepth", "1",    "-maxdepth",
                           "1",    "-printf",       "%f %l\\n",  nullptr };
    pid_t pid = 0;
    int const spawned =
        ::posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return { "<find did not start>" };
    write_end.close();
    std::string listing;
    std::array<char, 4096> buffer {};
    for (ssize_t got; (got = ::read(read_end.get(), buffer.data(), buffer.size())) > 0;)
        listing.append(buffer.data(), static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<std::string> held;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string const line = listing.substr(start, end - start);
        std::size_t const blank = line.find(' ');
        int const fd = std::stoi(line.substr(0, blank));
        std::string const target = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (fd > STDERR_FILENO && !target.starts_with("/proc/"))
            held.push_back(target);
    }
    return held;
}

TEST(InheritedDescriptors, AChildStartedWhileARequestAndTheSignInListenerAreOpenHoldsNoneOfThem)
{
    auto const before = own_descriptors();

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
    for (auto const& [fd, target] : own_descriptors())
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
