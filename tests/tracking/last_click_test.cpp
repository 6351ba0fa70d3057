/*
 * Checks how clicks in one watched process are counted, described afterwards and read back as a
 * label, a note or a history. Counting returns a handle at once, and the description is attached
 * to that handle later, so tests can finish descriptions late or out of order. The first fixture
 * drives the state by hand on a manual clock, and the second looks up elements by point in a fake
 * accessibility tree. The last two tests join both halves through a describer that works on
 * another thread.
 */
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/fake/fake_a11y.h"
#include "tracking/last_click.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t TARGET_PID = 100;
constexpr std::uint32_t OTHER_PID = 200;

struct LastClickFixture : ::testing::Test {
    // Nothing is counted until a process is watched, so the watch is set before each test body
    // runs.
    LastClickFixture() { state.set_click_watch(TARGET_PID); }

    // Returns the handle that describe() needs; the watch must be on TARGET_PID when this is
    // called.
    LastClickState::Counted click(Point point = { 10, 10 })
    {
        auto counted = state.count_click(TARGET_PID, point);
        EXPECT_TRUE(counted);
        return *counted;
    }
    void describe(LastClickState::Counted const& counted, std::string role, std::string label)
    {
        state.record_description(counted, ClickDescription { std::move(role), std::move(label), "" });
    }

    // Declared before the state, which is constructed from it: members are initialised in
    // declaration order.
    ManualClock clock;
    LastClickState state { clock };
};

TEST_F(LastClickFixture, OnlyClicksOnTheWatchedProcessCount)
{
    EXPECT_FALSE(state.count_click(OTHER_PID, {}));
    EXPECT_FALSE(state.last_click_time());
    // A watch of 0 matches nothing, not even a click reported for process 0.
    state.set_click_watch(0);
    EXPECT_FALSE(state.count_click(0, {}));
    state.set_click_watch(TARGET_PID);
    auto const first = click();
    // The refused clicks above used up no number, so the first one counted is 0.
    EXPECT_EQ(first.sequence, 0u);
    EXPECT_EQ(click().sequence, 1u);
    EXPECT_EQ(state.status(), ClickStatus::pending);
}

TEST_F(LastClickFixture, SameWatchKeepsTheClickAnotherClearsIt)
{
    auto const counted = click();
    describe(counted, "Button", "OK");
    // Setting the same process again is not a change and leaves the described click alone; a
    // different process clears status, time and history together.
    state.set_click_watch(TARGET_PID);
    EXPECT_EQ(state.status(), ClickStatus::described);
    state.set_click_watch(OTHER_PID);
    EXPECT_EQ(state.status(), ClickStatus::none);
    EXPECT_FALSE(state.last_click_time());
    EXPECT_TRUE(state.clicks_since(0).empty());
}

TEST_F(LastClickFixture, DescriptionsFinishingOutOfOrder)
{
    (void)click(); // sequence 0, never described
    auto const first = click();
    auto const second = click();
    describe(second, "Button", "Save");
    describe(first, "MenuItem", "File");
    // The latest click is decided by sequence, not by which description came in last: "File" was
    // recorded after "Save" but belongs to the earlier click. The history below is in click order
    // for the same reason.
    EXPECT_EQ(state.last_click_label_since(120s), "Button \"Save\"");
    auto const history = state.clicks_since(0);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].label, "File");
    EXPECT_EQ(history[1].label, "Save");
}

TEST_F(LastClickFixture, DescriptionAfterAResetOrAWatchChangeIsDropped)
{
    // Pass 0 resets the state, pass 1 moves the watch away and back. In pass 1 the process is the
    // same again when the description arrives, so matching on the process alone would wrongly
    // accept it.
    for (auto const clear : { 0, 1 }) {
        auto const counted = click();
        if (clear == 0)
            state.reset_click_state();
        else {
            state.set_click_watch(OTHER_PID);
            state.set_click_watch(TARGET_PID);
        }
        describe(counted, "Button", "Late");
        EXPECT_TRUE(state.clicks_since(0).empty());
        EXPECT_EQ(state.status(), ClickStatus::none);
    }
}

TEST_F(LastClickFixture, HistoryKeepsTheLast16OldestFirst)
{
    (void)click(); // sequence 0
    // These clicks get sequences 1 to 17 and labels "0" to "16"; with room for 16, label "0" falls
    // out.
    for (int i = 0; i < 17; ++i)
        describe(click(), "Button", std::to_string(i));
    auto const history = state.clicks_since(0);
    ASSERT_EQ(history.size(), CLICK_HISTORY_LIMIT);
    EXPECT_EQ(history.front().label, "1");
    EXPECT_EQ(history.back().label, "16");
    // The given sequence is itself left out: the newest is 17, so 15 yields only 16 and 17.
    EXPECT_EQ(state.clicks_since(15).size(), 2u);
}

TEST_F(LastClickFixture, NoteAndLabelByAgeAndTaking)
{
    auto const counted = click();
    EXPECT_FALSE(state.last_click_note_since(120s)) << "pending gives no note";
    describe(counted, "Button", "OK");
    // The age limit is inclusive: at exactly 120 s the note is still given, and one millisecond
    // later it is not.
    clock.advance(120s);
    EXPECT_EQ(
        state.last_click_note_since(120s),
        "\n[Last user action] The user clicked Button \"OK\". Treat this as what they just did — if it is "
        "not "
        "what you asked for, say so and correct course instead of assuming your previous step succeeded.\n");
    clock.advance(1ms);
    EXPECT_FALSE(state.last_click_note_since(120s));
    EXPECT_FALSE(state.last_click_label_since(120s));
    // Reading the note, or asking for a label that is too old, takes nothing. A label that is
    // returned is taken, and the note goes with it.
    EXPECT_EQ(state.last_click_label_since(121s), "Button \"OK\"");
    EXPECT_FALSE(state.last_click_label_since(121s)) << "taken";
    EXPECT_FALSE(state.last_click_note_since(121s));
    EXPECT_TRUE(state.last_click_time()) << "taking the label keeps the click time";
}

TEST_F(LastClickFixture, ContainerNote)
{
    // A group is only a container, so the note says "inside" and warns that the control itself has
    // no name.
    describe(click(), "Group", "Settings");
    EXPECT_EQ(state.last_click_note_since(120s), "\n[Last user action] The user clicked inside Group "
                                                 "\"Settings\". That names only the container: what "
                                                 "they clicked inside it has no accessible name of its own, "
                                                 "so it may well be the control you asked for. "
                                                 "Judge from the screen whether the step took effect.\n");
}

TEST(CleanClickName, LinesAndLength)
{
    // The ends are trimmed, while \r and \n inside each become a space of their own, hence two
    // spaces between the words.
    EXPECT_EQ(clean_click_name("  two\r\nlines \n"), "two  lines");
    std::string const eighty(80, 'a');
    EXPECT_EQ(clean_click_name(eighty), eighty);
    // Exactly 80 characters pass unchanged; from the 81st on, the rest is replaced by the
    // ellipsis, which comes on top of the 80.
    EXPECT_EQ(clean_click_name(eighty + "b"), eighty + "…");
    std::string wide;
    // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so 80 of them end at
    // byte 160 and none is cut in half.
    for (int i = 0; i < 81; ++i)
        wide += "é";
    EXPECT_EQ(clean_click_name(wide), wide.substr(0, 160) + "…");
}

struct DescribeFixture : ::testing::Test {
    A11yBounds at(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height)
    {
        // Right and bottom are the last pixels inside: at(10, 10, 200, 100) ends at 209, 109.
        return { left, top, left + width - 1, top + height - 1 };
    }
    FakeA11y a11y;
};

TEST_F(DescribeFixture, ButtonCaptionIsRecordedAsTheButton)
{
    auto const window = a11y.add_window(1, FakeA11y::control("Window", "Editor", at(0, 0, 400, 300)));
    auto const dialog =
        a11y.add_child(window, FakeA11y::control("Group", "Save changes", at(10, 10, 200, 100)));
    auto const button = a11y.add_child(dialog, FakeA11y::control("Button", "OK", at(20, 20, 60, 30)));
    // The caption also covers (30, 30) and lies deepest there, yet the click must be credited to
    // the button around it.
    a11y.add_child(button, FakeA11y::control("Text", " OK ", at(25, 25, 40, 20)));
    auto const description = describe_click_at(a11y, { 30, 30 });
    ASSERT_TRUE(description);
    EXPECT_EQ(description->role, "Button");
    EXPECT_EQ(description->label, "OK");
    // The key names the container around the button, with edges one past the last pixel: 209, 109
    // is written as 210, 110.
    EXPECT_EQ(description->key, "Group|Save changes|10,10,210,110");
}

TEST_F(DescribeFixture, UnnamedPaneInsideANamedGroup)
{
    auto const window = a11y.add_window(1, FakeA11y::control("Window", "Editor", at(0, 0, 400, 300)));
    auto const group = a11y.add_child(window, FakeA11y::control("Group", "Tools", at(0, 0, 300, 200)));
    // A name of spaces counts as no name, so the group is described instead, and the key moves up
    // to the window around it.
    a11y.add_child(group, FakeA11y::control("Pane", "  ", at(0, 0, 100, 100)));
    auto const description = describe_click_at(a11y, { 5, 5 });
    ASSERT_TRUE(description);
    EXPECT_EQ(description->role, "Group");
    EXPECT_EQ(description->label, "Tools");
    EXPECT_EQ(description->key, "Window|Editor|0,0,400,300");
}

TEST_F(DescribeFixture, PasswordFieldAndTooDeepAndNothing)
{
    auto const window = a11y.add_window(1, FakeA11y::control("Window", "Login", at(0, 0, 400, 300)));
    A11yProperties password;
    password.control_type = "Edit";
    password.bounds = at(10, 10, 100, 20);
    password.password = true;
    a11y.add_child(window, password);
    // The fixed text stands in as the label of any field marked as a password.
    EXPECT_EQ(describe_click_at(a11y, { 15, 15 })->label, "(password field)");

    // Four unnamed levels: no description.
    auto level = a11y.add_child(window, FakeA11y::control("Pane", "", at(200, 200, 100, 100)));
    // Together with the pane above, this nests four panes over (250, 250). The window around them
    // has a name, but it is not offered as a substitute.
    for (int i = 0; i < 3; ++i)
        level = a11y.add_child(level, FakeA11y::control("Pane", "", at(200, 200, 100, 100)));
    EXPECT_FALSE(describe_click_at(a11y, { 250, 250 }));
    EXPECT_FALSE(describe_click_at(a11y, { 1000, 1000 }));
}

// A click that lands on a popup surface itself (its item lies below a part that reports extents
// elsewhere, so the point query stops at the surface) is recorded as the smallest named element
// under the point.
TEST_F(DescribeFixture, ClickOnAPopupSurface)
{
    // The role string becomes the class name, and the element itself stays unnamed, so a surface
    // can never be the answer.
    auto const surface = [&](std::string role, A11yBounds bounds) {
        auto p = FakeA11y::control(role == "window" ? "Window" : "Menu", "", bounds);
        p.class_name = std::move(role);
        return p;
    };
    auto const window = a11y.add_window(1, FakeA11y::control("Window", "Editor", at(0, 0, 400, 300)));
    a11y.add_child(window, FakeA11y::control("Button", "Apply", at(20, 20, 60, 30)));

    // A menu's own window, a surface of its own with no container.
    auto const menu = a11y.add_transient(1, surface("window", at(200, 100, 150, 100)));
    // Covers only 0 to 9 on both axes, so a query at (210, 110) does not pass through it to the
    // items below, whose own bounds do hold the point.
    auto const filler = a11y.add_child(menu, FakeA11y::control("Panel", "", at(0, 0, 10, 10)));
    a11y.add_child(filler, FakeA11y::control("MenuItem", "Paste", at(200, 100, 150, 30)));
    // Also covers (210, 110), but with 150 × 60 against 150 × 30 it is the larger, so "Paste"
    // wins.
    a11y.add_child(filler, FakeA11y::control("MenuItem", "Paste Special", at(200, 100, 150, 60)));

    // A popup menu inside the window.
    auto const popup = a11y.add_child(window, surface("popup menu", at(100, 150, 80, 100)));
    auto const holder = a11y.add_child(popup, FakeA11y::control("Panel", "", at(0, 0, 10, 10)));
    a11y.add_child(holder, FakeA11y::control("MenuItem", "Cut", at(100, 150, 80, 20)));

    auto const paste = describe_click_at(a11y, { 210, 110 });
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->role, "MenuItem");
    EXPECT_EQ(paste->label, "Paste");
    auto const cut = describe_click_at(a11y, { 110, 155 });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->label, "Cut");
    // Nothing named under the point: the click stays undescribed.
    EXPECT_FALSE(describe_click_at(a11y, { 110, 240 }));
}

TEST_F(DescribeFixture, DescriberRecordsThroughOneWorker)
{
    ManualClock clock;
    LastClickState state(clock);
    state.set_click_watch(TARGET_PID);
    auto const window = a11y.add_window(1, FakeA11y::control("Window", "Editor", at(0, 0, 400, 300)));
    a11y.add_child(window, FakeA11y::control("Button", "Apply", at(20, 20, 60, 30)));
    {
        // The inner block ends the describer before the label is read and before the state it
        // writes to goes away.
        ClickDescriber describer(state, [this](Point p) { return describe_click_at(a11y, p); });
        describer.post(*state.count_click(TARGET_PID, { 30, 30 }));
        // The description arrives from another thread, so the test polls in real time, at most
        // 2000 times; the manual clock plays no part in this wait.
        for (int i = 0; i < 2000 && state.status() != ClickStatus::described; ++i)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(state.last_click_label_since(120s), "Button \"Apply\"");
}

// A slow describer and a burst of 12 clicks: the worker is busy with the first, the backlog holds 8,
// and the ones that give way are the oldest waiting, never the newest.
TEST_F(DescribeFixture, ABurstOfClicksKeepsTheNewest)
{
    ManualClock clock;
    LastClickState state(clock);
    state.set_click_watch(TARGET_PID);

    // Guards released and described, which the test and the worker both use.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::int32_t> described;
    // Notes the click before blocking, so the test can tell that the worker is occupied. Once
    // released is set, later calls run straight through.
    auto const describe = [&](Point p) -> std::optional<ClickDescription> {
        std::unique_lock lock(mutex);
        described.push_back(p.x);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return ClickDescription { "Button", "Click " + std::to_string(p.x), "" };
    };
    auto const wait_for = [&](auto done) {
        std::unique_lock lock(mutex);
        // The predicate runs with the mutex held; a timeout returns false, so a stuck worker fails
        // the test instead of hanging it.
        return changed.wait_for(lock, 10s, done);
    };

    {
        ClickDescriber describer(state, describe);
        describer.post(*state.count_click(TARGET_PID, { 0, 0 }));
        // The worker must have taken click 0 before the burst starts, or that click would still be
        // waiting and take up a place in the backlog.
        ASSERT_TRUE(wait_for([&] { return described.size() == 1; }));
        // Eleven clicks for eight places: 1, 2 and 3 give way, and 4 to 11 stay.
        for (std::int32_t x = 1; x < 12; ++x)
            describer.post(*state.count_click(TARGET_PID, { x, 0 }));
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so that the worker cannot miss the change between testing the
            // flag and going to sleep.
            released = true;
        }
        changed.notify_all();
        // This is met when the ninth call starts, before its description is recorded, so the label
        // is read only after the describer's block has ended.
        ASSERT_TRUE(wait_for([&] { return described.size() == 1 + ClickDescriber::BACKLOG_LIMIT; }));
    }
    EXPECT_EQ(described, (std::vector<std::int32_t> { 0, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ(state.last_click_label_since(120s), "Button \"Click 11\"");
}

} // namespace
} // namespace korivane
