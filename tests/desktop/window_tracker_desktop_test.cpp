/*
 * Runs the window tracker against real windows on an X desktop, with real window facts, displays
 * and accessibility but a fake overlay host and overlay control. The fixture starts a tracker
 * thread fed by X events. The tests act on windows from their own thread with xdotool, then poll
 * until the tracker's emits or the shared click state show the effect. What the tracker draws is
 * therefore judged by the events that the fake host collected.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "a11y_desktop_support.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/linux_displays.h"
#include "platform/linux/x_desktop_events.h"
#include "support/fake_overlay_host.h"
#include "tracking/window_tracker.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;
using testing::A11yTestWindow;
using testing::run_command;

// Waits (up to a few seconds) for the condition that another thread brings about.
template<typename Condition>
bool eventually(Condition condition)
{
    // 500 rounds of 10 ms make five seconds of sleeping, plus the time the condition itself takes.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // A last look after the final sleep, so that a change which came during it still counts.
    return condition();
}

class TrackerDesktop : public ::testing::Test {
protected:
    TrackerDesktop()
    {
        if (auto root = displays.root_rect())
            host.size = { root->width, root->height };
        // The describer's callback reads `a11y` through `this`, so the describer must not outlive
        // the fixture's members.
        describer =
            std::make_unique<ClickDescriber>(clicks, [this](Point p) { return describe_click_at(a11y, p); });
        tracker.set_click_describer(describer.get());
        thread = std::make_unique<WindowTrackerThread>(tracker, [] {
            auto events = make_x_desktop_events();
            return events ? std::move(*events) : nullptr;
        });
    }
    ~TrackerDesktop() override
    {
        // The thread goes first, because the tracker it works on was given a plain pointer to the
        // describer. The describer follows while `clicks` and `a11y`, which it uses, still exist.
        thread.reset();
        describer.reset();
    }

    std::optional<nlohmann::json> last_update_with_box()
    {
        auto const emits = host.snapshot();
        // Newest first, so the first hit is the latest box.
        for (auto it = emits.rbegin(); it != emits.rend(); ++it)
            if (it->event == "overlay:update") {
                auto json = nlohmann::json::parse(it->payload);
                // A missing "bbox" is skipped like a null one: operator[] on a non-const JSON
                // object adds the absent key with a null value.
                if (!json["bbox"].is_null())
                    return json;
            }
        return std::nullopt;
    }
    bool emitted(std::string_view event)
    {
        for (auto const& e : host.snapshot())
            if (e.event == event)
                return true;
        return false;
    }
    Rect window_rect(WindowId window)
    {
        auto const facts = windows.facts(window);
        // If neither read finds a rectangle, the two empty ones are equal and the test's check
        // that the window moved fails.
        return facts && facts->window_rect ? *facts->window_rect : Rect {};
    }

    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    LinuxDisplays displays;
    AtspiA11y a11y;
    FakeDesktop fakes;
    testing::FakeOverlayHost host;
    // Declaration order matters from here on: the overlay is built from the displays, the fakes
    // and the host, and the tracker from the overlay and the clicks.
    Overlay overlay { { displays, fakes.overlay_control, host, SystemClock::instance() } };
    LastClickState clicks { SystemClock::instance() };
    WindowTracker tracker { { windows, fakes.overlay_control, overlay, host, clicks,
                              SystemClock::instance() } };
    std::unique_ptr<ClickDescriber> describer;
    std::unique_ptr<WindowTrackerThread> thread;
};

TEST_F(TrackerDesktop, PointerFollowsAMovedWindowAndHidesWhileMinimised)
{
    A11yTestWindow app("Korivane tracker window");
    ASSERT_NE(app.window(), 0u);
    Rect const save = app.controls().at("Save");
    Rect const before = window_rect(app.window());
    tracker.track_pointer_box(save, OverlayKind::box, "Save it", app.window(), true, {});
    ASSERT_EQ(tracker.tracked_window(), app.window());
    thread->wake();

    run_command({ "xdotool", "windowmove", "--sync", std::to_string(app.window()),
                  std::to_string(before.x + 90), std::to_string(before.y + 40) });
    // The move is measured, not taken from the request, since the window manager decides the final
    // place. With Save at x 120 and the window going from 100 to 190, the box is expected at 210.
    Rect const after = window_rect(app.window());
    ASSERT_NE(after, before);
    std::int64_t const dx = std::int64_t { after.x } - before.x;
    std::int64_t const dy = std::int64_t { after.y } - before.y;
    ASSERT_TRUE(eventually([&] {
        auto const update = last_update_with_box();
        return update && (*update)["bbox"]["x"] == save.x + dx && (*update)["bbox"]["y"] == save.y + dy;
    })) << "dx "
        << dx << " dy " << dy << " last " << last_update_with_box().value_or(nlohmann::json()).dump();
    auto const moved = *last_update_with_box();
    EXPECT_EQ(moved["bbox"]["width"], save.width);
    EXPECT_EQ(moved["text"], "Save it");

    run_command({ "xdotool", "windowminimize", "--sync", std::to_string(app.window()) });
    EXPECT_TRUE(eventually([&] { return emitted("pointer_occluded"); }));
    // Hidden is not dropped: the tracked box is still there with `shown` false, which lets the
    // activation below bring it back.
    EXPECT_FALSE(tracker.tracked()->shown);

    run_command({ "xdotool", "windowactivate", "--sync", std::to_string(app.window()) });
    EXPECT_TRUE(eventually([&] { return emitted("pointer_restored"); }));
    EXPECT_TRUE(tracker.tracked()->shown);
}

TEST_F(TrackerDesktop, AClickOnARealButtonIsCountedAndDescribed)
{
    A11yTestWindow app("Korivane click window");
    ASSERT_NE(app.window(), 0u);
    auto const facts = windows.facts(app.window());
    ASSERT_TRUE(facts && facts->process_id != 0);
    clicks.set_click_watch(facts->process_id);
    Rect const save = app.controls().at("Save");
    auto const centre = centre_of(save);
    run_command({ "xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                  "click", "1" });
    // The click is counted before its label is known, so the wait is for the described state; on
    // failure the message tells whether the click was counted at all.
    ASSERT_TRUE(eventually([&] { return clicks.status() == ClickStatus::described; }))
        << "counted: " << clicks.last_click_time().has_value();
    EXPECT_EQ(clicks.last_click_label_since(120s), "Button \"Save\"");
}

} // namespace
} // namespace korivane
