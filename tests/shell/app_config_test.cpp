#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "settings/config.h"
#include "shell/app_config.h"

namespace korivane {
namespace {

TEST(AppConfig, NamesTheApplicationAndItsTwoWindows)
{
    auto config = build_generated_context();
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(config->product_name, "Korivane");
    EXPECT_EQ(config->version, "0.7.47");
    EXPECT_EQ(config->identifier, "com.korivane.app");
    ASSERT_EQ(config->windows.size(), 2u);

    auto const& panel = config->windows[0];
    EXPECT_EQ(panel.label, "panel");
    EXPECT_EQ(panel.page, "index.html");
    EXPECT_EQ(panel.title, "Korivane");
    EXPECT_FALSE(panel.position.has_value());
    EXPECT_EQ(panel.size.width, 420);
    EXPECT_EQ(panel.size.height, 600);
    ASSERT_TRUE(panel.min_size.has_value());
    EXPECT_EQ(panel.min_size->width, 360);
    EXPECT_EQ(panel.min_size->height, 380);
    EXPECT_FALSE(panel.max_size.has_value());
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(panel.decorations);
    EXPECT_TRUE(panel.transparent);
    EXPECT_TRUE(panel.always_on_top);
    EXPECT_TRUE(panel.resizable);
    EXPECT_TRUE(panel.focus);
    EXPECT_FALSE(panel.skip_taskbar);
    EXPECT_FALSE(panel.unmanaged);

    auto const& overlay = config->windows[1];
    EXPECT_EQ(overlay.label, "overlay");
    EXPECT_EQ(overlay.page, "/overlay.html");
    EXPECT_EQ(overlay.title, "Korivane Screen Guide");
    ASSERT_TRUE(overlay.position.has_value());
    EXPECT_EQ(overlay.position->x, 0);
    EXPECT_EQ(overlay.position->y, 0);
    EXPECT_EQ(overlay.size.width, 1920);
    EXPECT_EQ(overlay.size.height, 1080);
    EXPECT_FALSE(overlay.min_size.has_value());
    EXPECT_FALSE(overlay.visible);
    EXPECT_FALSE(overlay.decorations);
    EXPECT_TRUE(overlay.transparent);
    EXPECT_TRUE(overlay.always_on_top);
    EXPECT_FALSE(overlay.shadow);
    EXPECT_FALSE(overlay.resizable);
    EXPECT_FALSE(overlay.focus);
    EXPECT_TRUE(overlay.skip_taskbar);
    EXPECT_TRUE(overlay.unmanaged);
}

TEST(AppConfig, GrantsEachWindowItsOwnOperations)
{
    auto config = build_generated_context();
    ASSERT_TRUE(config);
    EXPECT_EQ(panel_grant().size(), 99u);
    EXPECT_EQ(overlay_grant(), (std::set<std::string> { "plugin:event|emit", "plugin:event|emit_to",
                                                        "plugin:event|listen", "plugin:event|unlisten" }));
    struct Case {
        char const* label;
        char const* operation;
        bool granted;
    };
    std::vector<Case> const cases {
        { "overlay", "plugin:event|listen", true },
        { "overlay", "plugin:event|emit_to", true },
        { "overlay", "plugin:window|show", false },
        { "overlay", "plugin:app|version", false },
        { "overlay", "plugin:opener|open_url", false },
        { "panel", "plugin:window|start_dragging", true },
        { "panel", "plugin:window|set_size", true },
        { "panel", "plugin:global-shortcut|register", true },
        { "panel", "plugin:opener|open_url", true },
        { "panel", "plugin:updater|download_and_install", true },
        { "panel", "plugin:app|shell_version", true },
        { "panel", "plugin:window|hide", false },
        { "panel", "plugin:window|set_focus", false },
        { "panel", "plugin:shell|execute", false },
        { "panel", "plugin:WINDOW|show", false },
        { "stranger", "plugin:event|listen", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(config->is_granted(c.label, c.operation), c.granted) << c.label << " " << c.operation;
}

TEST(AppConfig, OpensOnlyWebMailAndPhoneUrls)
{
    auto config = build_generated_context();
    ASSERT_TRUE(config);
    struct Case {
        char const* url;
        bool allowed;
    };
    std::vector<Case> const cases {
        { "https://korivane.app/docs.html", true },
        { "http://example.com", true },
        { "HTTPS://EXAMPLE.COM/", true },
        { "mailto:hello@korivane.app", true },
        { "tel:+441234567890", true },
        { "file:///etc/passwd", false },
        { "ftp://example.com/file", false },
        { "javascript:alert(1)", false },
        { "data:text/html,hi", false },
        { "korivane://localhost/index.html", false },
        { "https:/one-slash", false },
        { "no scheme at all", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(url_in_scope(c.url, config->url_scope), c.allowed) << c.url;
}

TEST(AppConfig, DescribesTheUpdateSource)
{
    auto config = build_generated_context();
    ASSERT_TRUE(config);
    ASSERT_EQ(config->updater.endpoints.size(), 2u);
    EXPECT_EQ(config->updater.endpoints[0], default_ai_config().supabase_url.value_or("") +
                                                "/storage/v1/object/public/releases/latest.json");
    EXPECT_TRUE(config->updater.endpoints[1].ends_with("/releases/latest/download/latest.json"));
    EXPECT_EQ(config->updater.pubkey.size(), 152u);
}

TEST(AppConfig, FailsWhenTheTableCannotServeTheWindowsPages)
{
    auto compress = [](std::string const& text) {
        std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
        std::vector<unsigned char> out(size);
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data());
        out.resize(size);
        return out;
    };
    auto const page = compress("<html>");
    std::vector<unsigned char> const broken { 1, 2, 3 };

    std::vector<EmbeddedWebFile> const no_overlay { { "/index.html", page, 6 } };
    auto missing = build_app_config(WebAssetTable(no_overlay));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(),
              "the web-file table has no page /overlay.html for the overlay window");

    std::vector<EmbeddedWebFile> const damaged { { "/index.html", page, 6 },
                                                 { "/overlay.html", page, 6 },
                                                 { "/assets/x.js", broken, 10 } };
    auto unusable = build_app_config(WebAssetTable(damaged));
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().render(),
              "the web file /assets/x.js is unusable: the compressed web file is damaged");

    std::vector<EmbeddedWebFile> const complete { { "/index.html", page, 6 }, { "/overlay.html", page, 6 } };
    EXPECT_TRUE(build_app_config(WebAssetTable(complete)));
}

} // namespace
} // namespace korivane
