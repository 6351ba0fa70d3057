/*
 * Checks which windows may serve as a target and which one is picked as the window in front. Both
 * tests describe their cases as functions that arrange a fake desktop, then ask through its
 * windows port. The eligibility test starts from an acceptable window and alters it for each case.
 * The foreground test builds a small stack of windows, where the one added earlier lies above the
 * later ones, and expects the chosen id together with its frame. Picking a target builds on the
 * same rules, since this program's own windows and tiny ones are passed over there too.
 */
#include <functional>

#include <gtest/gtest.h>

#include "desktop/window_eligibility.h"
#include "support/desktop_printers.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

using testing::app_window;

// Process ids for this program and for a foreign one. They need only differ from each other and
// from 0, which stands for an unknown process.
constexpr std::uint32_t OWN = 4242;
constexpr std::uint32_t OTHER = 777;

TEST(WindowEligibility, EachRuleRejectsOnItsOwn)
{
    struct Case {
        char const* name;
        // Changes the facts of the window under test before it is added. The desktop is passed as
        // well so that a case can add a second window, such as an owner.
        std::function<void(FakeDesktop&, WindowFacts&)> change;
        bool allow_minimized;
        bool expected;
    };
    for (auto const &c : std::vector<Case> {
             { "an ordinary window", [](auto&, auto&) {}, false, true },
             { "not visible", [](auto&, auto&w) { w.visible = false; }, true, false },
             { "minimised, not allowed", [](auto&, auto&w) { w.minimized = true; }, false, false },
             { "minimised, allowed", [](auto&, auto&w) { w.minimized = true; }, true, true },
             { "process unknown", [](auto&, auto&w) { w.process_id = 0; }, false, false },
             { "this program's window", [](auto&, auto&w) { w.process_id = OWN; }, false, false },
             { "owned by this program's window",
               [](auto&d, auto&w) {
                   // The window under test still belongs to OTHER. It is rejected because of its
                   // owner's process, so a window cannot pass merely by having a foreign process
                   // id of its own.
                   d.add_window(app_window(9, OWN, "Panel"));
                   w.owner = 9;
               },
               false, false },
             { "owned by another program's window",
               [](auto&d, auto&w) {
                   // The same ownership with a foreign owner is accepted, which shows that having
                   // an owner is not what rejects a window.
                   d.add_window(app_window(9, OTHER, "Main"));
                   w.owner = 9;
               },
               false, true },
             { "on another workspace", [](auto&, auto&w) { w.cloaked = true; }, false, false },
             { "a tool palette", [](auto&, auto&w) { w.type = WindowType::utility; }, false, false },
             { "a torn-off menu", [](auto&, auto&w) { w.type = WindowType::menu; }, false, false },
             { "click-through", [](auto&, auto&w) { w.click_through = true; }, false, false },
             { "100 wide",
               [](auto&, auto&w) {
                   // Both sides must be larger than 100 px. Exactly 100 in either direction is
                   // rejected even when the other side is 500, and 101 x 101 is the smallest size
                   // that passes.
                   w.window_rect = Rect { 0, 0, 100, 500 };
               },
               false, false },
             { "100 high",
               [](auto&, auto&w) {
                   w.window_rect = Rect { 0, 0, 500, 100 };
               },
               false, false },
             { "101 x 101",
               [](auto&, auto&w) {
                   w.window_rect = Rect { 0, 0, 101, 101 };
               },
               false, true },
             { "small but minimised",
               [](auto&, auto&w) {
                   // The size rule is skipped for a minimised window, so 40 x 20 passes here as
                   // long as minimised windows are allowed.
                   w.minimized = true;
                   w.window_rect = Rect { 0, 0, 40, 20 };
               },
               true, true },
             { "no rectangle", [](auto&, auto&w) { w.window_rect.reset(); }, false, false },
             { "a dialog", [](auto&, auto&w) { w.type = WindowType::dialog; }, false, true },
             { "a dock", [](auto&, auto&w) { w.type = WindowType::dock; }, false, false },
             { "the desktop", [](auto&, auto&w) { w.type = WindowType::desktop; }, false, false },
             { "a notification", [](auto&, auto&w) { w.type = WindowType::notification; }, false, false },
             { "a tooltip", [](auto&, auto&w) { w.type = WindowType::tooltip; }, false, false },
             { "a popup menu", [](auto&, auto&w) { w.type = WindowType::popup_menu; }, false, false } }) {
        FakeDesktop desk;
        desk.own_process_id = OWN;
        auto facts = app_window(1, OTHER, "Document");
        c.change(desk, facts);
        // Inserted after the change has run, because the desktop stores a copy of the facts and
        // later edits to the local would not reach it. It goes to the front of the list, ahead of
        // any owner the case has added.
        desk.windows.insert(desk.windows.begin(), FakeWindow { facts, std::nullopt, false });
        EXPECT_EQ(is_eligible_target(desk.windows_port, 1, OWN, c.allow_minimized), c.expected) << c.name;
    }
}

TEST(WindowEligibility, GoneWindowIsNotEligible)
{
    FakeDesktop desk;
    // The desktop is empty, so the id cannot be resolved. Minimised windows are allowed here,
    // which rules that out as the reason.
    EXPECT_FALSE(is_eligible_target(desk.windows_port, 123, OWN, true));
}

TEST(ForegroundTarget, PicksTheWindowInFront)
{
    // The three frames differ from one another, so a wrong pick shows up in the rectangle as well
    // as in the id.
    constexpr Rect MAIN_FRAME { 10, 20, 900, 700 };
    constexpr Rect DIALOG_FRAME { 300, 300, 400, 200 };
    constexpr Rect OTHER_FRAME { 500, 100, 640, 480 };
    struct Case {
        char const* name;
        std::function<void(FakeDesktop&)> arrange;
        std::optional<TargetWindow> expected;
    };
    // These two build fresh facts on every call, so a case can alter its copy without affecting
    // the others.
    auto const main_window = [&] { return app_window(1, OTHER, "Main", MAIN_FRAME); };
    auto const dialog = [&] {
        auto d = app_window(2, OTHER, "Save As", DIALOG_FRAME);
        d.type = WindowType::dialog;
        // Names window 1, the main window, as owner. The cases below rely on this link when the
        // dialog gives way to it.
        d.owner = 1;
        return d;
    };
    for (auto const& c :
         std::vector<Case> { { "the focused window",
                               [&](auto& d) {
                                   d.add_window(app_window(3, 900, "Other", OTHER_FRAME));
                                   d.add_window(main_window());
                                   d.foreground = 1;
                               },
                               TargetWindow { 1, MAIN_FRAME } },
                             { "a focused dialog stands for its main window",
                               [&](auto& d) {
                                   d.add_window(dialog());
                                   d.add_window(main_window());
                                   // The dialog has the focus and also lies on top, yet the
                                   // expected result is its owner with the owner's frame.
                                   d.foreground = 2;
                               },
                               TargetWindow { 1, MAIN_FRAME } },
                             { "the focused panel gives way to the topmost eligible window",
                               [&](auto& d) {
                                   d.add_window(app_window(9, OWN, "Panel"));
                                   d.add_window(app_window(3, 900, "Other", OTHER_FRAME));
                                   d.add_window(main_window());
                                   // The panel belongs to this program and cannot be a target, so
                                   // the stack is searched from the top. Window 3 was added before
                                   // the main window and therefore wins.
                                   d.foreground = 9;
                               },
                               TargetWindow { 3, OTHER_FRAME } },
                             { "without focus the topmost eligible window; a dialog gives way to its owner",
                               [&](auto& d) {
                                   // At 50 x 50 this window fails the size rule, although it lies
                                   // on top. The dialog below it is the first eligible one and is
                                   // then replaced by its owner.
                                   d.add_window(app_window(8, 900, "Tiny", { 0, 0, 50, 50 }));
                                   d.add_window(dialog());
                                   d.add_window(main_window());
                               },
                               TargetWindow { 1, MAIN_FRAME } },
                             { "a dialog whose owner is minimised stays",
                               [&](auto& d) {
                                   d.add_window(dialog());
                                   auto m = main_window();
                                   // A minimised owner is no usable target, so the dialog is kept
                                   // and reported with its own frame.
                                   m.minimized = true;
                                   d.add_window(m);
                               },
                               TargetWindow { 2, DIALOG_FRAME } },
                             { "the frame is the visible frame, else the whole window",
                               [&](auto& d) {
                                   auto w = app_window(4, 900, "No frame", { 0, 0, 300, 300 });
                                   // Without a visible frame the window rectangle { 0, 0, 300, 300
                                   // } is reported in its place.
                                   w.frame_rect.reset();
                                   d.add_window(w);
                                   d.foreground = 4;
                               },
                               TargetWindow { 4, { 0, 0, 300, 300 } } },
                             { "nothing eligible",
                               [&](auto& d) {
                                   d.add_window(app_window(9, OWN, "Panel"));
                                   d.foreground = 9;
                               },
                               std::nullopt } }) {
        FakeDesktop desk;
        // The call below takes no process id, so the fake desktop has to supply it; without it the
        // panel cases could not recognise their own window.
        desk.own_process_id = OWN;
        c.arrange(desk);
        EXPECT_EQ(foreground_target_window(desk.windows_port), c.expected) << c.name;
    }
}

} // namespace
} // namespace korivane
