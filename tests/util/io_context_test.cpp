#include <gtest/gtest.h>

#include "util/io_context.h"

namespace korivane {
namespace {

TEST(IoContext, NamesThePlaceAndKeepsTheCause)
{
    auto const creating = cannot_create("/tmp/exports/sessions", "Permission denied");
    EXPECT_EQ(creating.message(), "cannot create /tmp/exports/sessions");
    EXPECT_EQ(creating.causes(), std::vector<std::string> { "Permission denied" });

    EXPECT_EQ(cannot_write(std::filesystem::path("/tmp/exports") / "steps" / "03-save.png",
                           "No space left on device")
                  .render(),
              "cannot write /tmp/exports/steps/03-save.png: No space left on device");
    // A file name that is not UTF-8 still reaches the panel as text.
    EXPECT_EQ(cannot_write("/tmp/\xFF.png", "File too large").render(),
              "cannot write /tmp/\xEF\xBF\xBD.png: File too large");
}

} // namespace
} // namespace korivane
