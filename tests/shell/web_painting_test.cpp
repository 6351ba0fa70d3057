#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/web_painting.h"

namespace korivane {
namespace {

// The variables the web views paint under, set as the user left them before each case and put back
// after it (the test runs on one thread, before any web process starts).
class WebPainting : public ::testing::Test {
protected:
    static constexpr char const* VARIABLES[] = {
        "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
        "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "GTK_OVERLAY_SCROLLING"
    };

    WebPainting()
    {
        for (char const* name : VARIABLES) {
            char const* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~WebPainting() override
    {
        for (auto const& [name, value] : m_saved)
            set(name, value);
    }

    static void set(char const* name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    static std::optional<std::string> get(char const* name)
    {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    std::vector<std::pair<char const*, std::optional<std::string>>> m_saved;
};

// A user who turned WebKit's DMA-BUF renderer off for a failing driver keeps it off: the frames go
// through shared memory, composited, and the log says so. Anything but "0" counts as set, as WebKit
// reads it; "0" and no variable leave WebKit to choose.
TEST_F(WebPainting, TurningTheDmaBufRendererOffKeepsCompositingWithSharedMemoryFrames)
{
    struct Case {
        std::optional<std::string> disable_dmabuf;
        std::optional<std::string> force_shm;
        std::optional<std::string> expected_force_shm;
    };
    for (auto const& c :
         { Case { "1", std::nullopt, "1" }, Case { "true", std::nullopt, "1" }, Case { "1", "0", "1" },
           Case { "0", std::nullopt, std::nullopt }, Case { std::nullopt, std::nullopt, std::nullopt },
           Case { std::nullopt, "1", "1" } }) {
        SCOPED_TRACE(c.disable_dmabuf.value_or("<unset>") + ", shared memory " +
                     c.force_shm.value_or("<unset>"));
        set("WEBKIT_DISABLE_DMABUF_RENDERER", c.disable_dmabuf);
        set("WEBKIT_DMABUF_RENDERER_FORCE_SHM", c.force_shm);
        set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);

        auto const notes = choose_web_painting();

        bool const turned_off = c.disable_dmabuf && *c.disable_dmabuf != "0";
        EXPECT_EQ(get("WEBKIT_DMABUF_RENDERER_FORCE_SHM"), c.expected_force_shm);
        EXPECT_EQ(get("WEBKIT_DISABLE_DMABUF_RENDERER"), turned_off ? std::nullopt : c.disable_dmabuf)
            << "WebKit would paint without compositing";
        ASSERT_EQ(notes.size(), turned_off ? 1u : 0u);
        if (turned_off) {
            EXPECT_NE(notes.front().find("WEBKIT_DISABLE_DMABUF_RENDERER was set"), std::string::npos);
            EXPECT_NE(notes.front().find("WEBKIT_DMABUF_RENDERER_FORCE_SHM=1"), std::string::npos);
        }
    }
}

} // namespace
} // namespace korivane
