/*
 * Checks the text layer between a web page and the shell: which addresses count as the shell's
 * own, how a request's JSON becomes a command with arguments and a key, how operation names split,
 * and how an answer is wrapped. Tables pair inputs with expected results, and an unusable request
 * or operation name must give an empty result.
 */
#include <gtest/gtest.h>

#include "shell/page_message.h"

namespace korivane {
namespace {

TEST(PageMessage, OnlyTheShellsOwnOriginCountsAsOurPage)
{
    struct Case {
        char const* uri;
        bool own;
    };
    std::vector<Case> const cases {
        { "korivane://localhost/index.html", true },
        { "korivane://localhost/overlay.html", true },
        { "korivane://localhost", true },
        { "korivane://localhost.example.com/index.html", false },
        { "korivane://evil/index.html", false },
        { "https://localhost/index.html", false },
        { "file:///index.html", false },
        { "about:blank", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_own_page_uri(c.uri), c.own) << c.uri;
    // With or without a leading slash, the path gets exactly one.
    EXPECT_EQ(page_uri("index.html"), "korivane://localhost/index.html");
    EXPECT_EQ(page_uri("/overlay.html"), "korivane://localhost/overlay.html");
}

TEST(PageMessage, ReadsTheCommandAndItsArguments)
{
    auto request = parse_page_request(R"({"cmd":"guide","args":{"task":"open a file","isReply":false}})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->cmd, "guide");
    EXPECT_EQ(request->args["task"], "open a file");

    // Missing arguments read as null and a missing key as empty text; neither makes the request
    // invalid.
    auto bare = parse_page_request(R"({"cmd":"is_dev_build"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_null());
    EXPECT_EQ(bare->key, "");

    // The frame key is taken only as text; anything else counts as no key.
    EXPECT_EQ(parse_page_request(R"({"cmd":"guide","args":{},"key":"0f3a"})")->key, "0f3a");
    EXPECT_EQ(parse_page_request(R"({"cmd":"guide","key":12})")->key, "");

    for (auto const* bad : { "", "not json", "[1,2]", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":7})" })
        EXPECT_FALSE(parse_page_request(bad)) << bad;
}

TEST(PageMessage, SplitsShellOperationNames)
{
    auto name = parse_operation_name("plugin:global-shortcut|register");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->group, "global-shortcut");
    EXPECT_EQ(name->operation, "register");
    for (auto const* bad : { "plugin:|show", "plugin:window|", "plugin:window", "window|show" })
        EXPECT_FALSE(parse_operation_name(bad)) << bad;
    EXPECT_TRUE(names_shell_operation("plugin:window|show"));
    EXPECT_FALSE(names_shell_operation("guide"));
}

TEST(PageMessage, WrapsAnswersForTheBridge)
{
    // The value is already JSON text and goes in as it stands: b stays before a, whereas parsing
    // and writing it again with sorted keys would swap them.
    EXPECT_EQ(reply_envelope({ true, R"({"b":1,"a":2})" }), R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(reply_envelope({ false, R"("Command x not found")" }),
              R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(reply_envelope({ false, R"("state not managed")", std::string(STILL_STARTING_CODE) }),
              R"({"ok":false,"error":"state not managed","code":"still_starting"})");
}

} // namespace
} // namespace korivane
