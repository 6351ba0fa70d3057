#include <gtest/gtest.h>

#include "util/io_context.h"

namespace korivane {
namespace {

TEST(IoContext, NamesTheFailedStepAndKeepsTheCause)
{
    std::filesystem::path const folder = "/tmp/exports/sessions";
    Result<void> const failed = fail("Permission denied (os error 13)");

    auto const creating = io_context_creating(failed, folder);
    ASSERT_FALSE(creating);
    EXPECT_EQ(creating.error().message(), "creating /tmp/exports/sessions");
    EXPECT_EQ(creating.error().causes(), std::vector<std::string> { "Permission denied (os error 13)" });

    auto const writing = io_context_writing(failed, folder, "index.html");
    ASSERT_FALSE(writing);
    EXPECT_EQ(writing.error().render(),
              "writing /tmp/exports/sessions/index.html: Permission denied (os error 13)");

    EXPECT_TRUE(io_context_creating(Result<void> {}, folder));
    EXPECT_EQ(io_context_writing(Result<int> { 7 }, folder, "a.html"), Result<int> { 7 });
}

} // namespace
} // namespace korivane
