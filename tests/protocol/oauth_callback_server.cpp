// The loopback sign-in listener for a real browser: claims a sign-in on a free port, prints
// "listening {port} {nonce}", then prints what the claim received ("code {code}", "error {error}"
// or "failed {text}") and keeps answering until its standard input closes.
#include <iostream>
#include <string>

#include "account/callback_listener.h"

using namespace korivane;

int main()
{
    CallbackListener listener;
    std::shared_ptr<CallbackServer> server;
    std::uint16_t port = 0;
    // A free port: the first of a few that binds.
    for (std::uint16_t candidate = 39000; candidate < 39200 && !server; ++candidate) {
        if (auto started = listener.ensure({ .port = candidate, .read_limit = std::chrono::seconds(10) })) {
            server = *started;
            port = candidate;
        }
    }
    if (!server) {
        std::cout << "failed no free port" << std::endl;
        return 1;
    }
    OAuthAttempt const attempt = new_oauth_attempt(port);
    auto receiver = server->claim_sign_in(attempt.nonce);
    if (!receiver)
        return 1;
    std::cout << "listening " << port << " " << attempt.nonce << std::endl;
    auto const outcome =
        wait_for_callback(*server, *receiver, SystemClock::instance(), std::chrono::seconds(60));
    if (!outcome)
        std::cout << "failed " << outcome.error().render() << std::endl;
    else if (auto const* code = std::get_if<CallbackCode>(&*outcome))
        std::cout << "code " << code->code << std::endl;
    else
        std::cout << "error " << std::get<CallbackError>(*outcome).error << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return 0;
}
