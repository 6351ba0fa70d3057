/*
 * Checks two things done to windows: switching the panel's border and caption colours, and moving
 * a window so that its visible frame fills a target. The colour tests use a recording frame that
 * notes each call and can be told to refuse colours. The placement tests put one window on a fake
 * desktop and look at the moves it received and where its frame ended up. The flag for a
 * suppressed frame lives outside the frame object and so carries over from one call to the next.
 */
#include <gtest/gtest.h>

#include "desktop/panel_chrome.h"
#include "platform/fake/fake_desktop.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

class RecordingFrame final : public PanelFrame {
public:
    // Records the flag as it stands at the moment of the refresh, which lets a test prove that the
    // flag was changed first.
    void refresh_frame() override { refreshed_with.push_back(panel_frame_suppressed()); }
    Result<void> set_border_colour(std::uint32_t colour) override
    {
        border.push_back(colour);
        return unavailable.empty() ? Result<void> {} : fail(unavailable);
    }
    Result<void> set_caption_colour(std::uint32_t colour) override
    {
        caption.push_back(colour);
        return unavailable.empty() ? Result<void> {} : fail(unavailable);
    }

    // While this is empty the colour calls succeed. Any other text makes both fail with that text
    // as the error, after the colour has been recorded.
    std::string unavailable;
    std::vector<bool> refreshed_with;
    std::vector<std::uint32_t> border;
    std::vector<std::uint32_t> caption;
};

TEST(PanelColours, TheFlagFollowsTheSwitchBeforeTheFrameIsRefreshed)
{
    RecordingFrame frame;
    log::CaptureScope logs;
    set_panel_dwm_colors(frame, false);
    EXPECT_TRUE(panel_frame_suppressed());
    set_panel_dwm_colors(frame, true);
    EXPECT_FALSE(panel_frame_suppressed());
    // If the refresh came before the flag changed, this would read false, true.
    EXPECT_EQ(frame.refreshed_with, (std::vector<bool> { true, false }));
    // Disabling sends a different value for the border than for the caption; enabling sends
    // 0xFFFFFFFF for both.
    EXPECT_EQ(frame.border, (std::vector<std::uint32_t> { 0xFFFFFFFE, 0xFFFFFFFF }));
    EXPECT_EQ(frame.caption, (std::vector<std::uint32_t> { 0x00000000, 0xFFFFFFFF }));
    EXPECT_EQ(logs.texts(),
              (std::vector<std::string> { "panel border enabled=false", "panel caption enabled=false",
                                          "panel border enabled=true", "panel caption enabled=true" }));
}

TEST(PanelColours, MissingAttributesOnlyLogAtDebugLevel)
{
    RecordingFrame frame;
    frame.unavailable = "the window manager draws no border colours";
    log::CaptureScope logs;
    set_panel_dwm_colors(frame, false);
    // The flag changes even though both colour calls fail, and a failed border call does not keep
    // the caption from being tried.
    EXPECT_TRUE(panel_frame_suppressed());
    ASSERT_EQ(logs.lines().size(), 2u);
    for (auto const& line : logs.lines())
        EXPECT_EQ(line.level, log::Level::debug);
    EXPECT_EQ(logs.lines()[0].text,
              "panel border attribute unavailable: the window manager draws no border colours");
    EXPECT_EQ(logs.lines()[1].text,
              "panel caption attribute unavailable: the window manager draws no border colours");
    // Turns the flag off again, since it outlives this test's frame and would otherwise stay set
    // for later tests in the same process.
    set_panel_dwm_colors(frame, true);
}

struct PlaceWindowFrame : ::testing::Test {
    FakeDesktop desktop;
    static constexpr WindowId WINDOW = 7;
    // A frame with an invisible margin of 8 px at the sides and bottom, none at the top.
    FakeWindow& add(Rect window)
    {
        WindowFacts facts;
        facts.id = WINDOW;
        facts.visible = true;
        facts.window_rect = window;
        // A window of { 100, 100, 416, 308 } gets the visible frame { 108, 100, 400, 300 }.
        facts.frame_rect = Rect { window.x + 8, window.y, window.width - 16, window.height - 8 };
        return desktop.add_window(facts);
    }
};

TEST_F(PlaceWindowFrame, KeepsTheInvisibleMarginOutsideTheTarget)
{
    add({ 100, 100, 416, 308 });
    Rect const target { 0, 0, 960, 1040 };
    EXPECT_TRUE(place_window_frame(desktop.windows_port, WINDOW, target));
    ASSERT_EQ(desktop.moves.size(), 1u);
    // The margins are added back around the target: x is 0 - 8, the width 960 + 16 and the height
    // 1040 + 8. Moving the window to the target itself would leave visible gaps at the sides and
    // bottom.
    EXPECT_EQ(desktop.moves[0].second, (Rect { -8, 0, 976, 1048 }));
    EXPECT_EQ(desktop.find_window(WINDOW)->facts.frame_rect, target);
}

TEST_F(PlaceWindowFrame, AWindowAlreadyThereIsNotMoved)
{
    // This rectangle less its margins is exactly the target, so the call succeeds without a move.
    add({ -8, 0, 976, 1048 });
    EXPECT_TRUE(place_window_frame(desktop.windows_port, WINDOW, { 0, 0, 960, 1040 }));
    EXPECT_TRUE(desktop.moves.empty());
}

TEST_F(PlaceWindowFrame, CorrectsOnceWhenTheWindowManagerPlacedItElsewhere)
{
    // The fake puts the window off by 25 on its first move, so the frame misses the target and a
    // second move is needed.
    add({ 100, 100, 416, 308 }).first_move_shift = 25;
    Rect const target { 960, 0, 960, 1040 };
    EXPECT_TRUE(place_window_frame(desktop.windows_port, WINDOW, target));
    ASSERT_EQ(desktop.moves.size(), 2u);
    // The correction asks for the target plus margins, with x at 960 - 8 = 952.
    EXPECT_EQ(desktop.moves[1].second, (Rect { 952, 0, 976, 1048 }));
    EXPECT_EQ(desktop.find_window(WINDOW)->facts.frame_rect, target);
}

TEST_F(PlaceWindowFrame, RestoresAMinimisedOrMaximisedWindowFirst)
{
    auto& window = add({ 100, 100, 416, 308 });
    window.facts.minimized = true;
    window.facts.maximized = true;
    EXPECT_TRUE(place_window_frame(desktop.windows_port, WINDOW, { 0, 0, 500, 500 }));
    EXPECT_FALSE(desktop.find_window(WINDOW)->facts.minimized);
    EXPECT_FALSE(desktop.find_window(WINDOW)->facts.maximized);
}

TEST_F(PlaceWindowFrame, FailsForAGoneUnmeasurableOrImmovableWindow)
{
    // No window has been added yet, so the id 7 leads nowhere.
    EXPECT_FALSE(place_window_frame(desktop.windows_port, WINDOW, { 0, 0, 500, 500 }));
    auto& window = add({ 100, 100, 416, 308 });
    window.refuses_move = true;
    EXPECT_FALSE(place_window_frame(desktop.windows_port, WINDOW, { 0, 0, 500, 500 }));
    // Lifts the refusal so that the missing rectangle is the one thing left to make the next call
    // fail.
    window.refuses_move = false;
    window.facts.window_rect.reset();
    EXPECT_FALSE(place_window_frame(desktop.windows_port, WINDOW, { 0, 0, 500, 500 }));
}

} // namespace
} // namespace korivane
