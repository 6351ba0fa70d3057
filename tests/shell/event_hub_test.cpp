#include <gtest/gtest.h>

#include "shell/event_hub.h"

namespace korivane {
namespace {

std::vector<EventDelivery> listen(EventHub& hub, std::string const& label, std::string const& event)
{
    std::vector<EventDelivery> released;
    EXPECT_NE(hub.listen(label, event, released), 0u);
    return released;
}

class EventHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub.add_window("panel");
        hub.add_window("overlay");
    }
    EventHub hub { 3 };
};

TEST_F(EventHubTest, HoldsEventsForAPageUntilItListensToThem)
{
    EXPECT_TRUE(hub.emit_to("overlay", "overlay:update", "1").empty());
    EXPECT_TRUE(hub.emit_all("overlay:update", "2").empty());
    EXPECT_TRUE(hub.emit_to("overlay", "overlay:theme", "\"t\"").empty());
    EXPECT_EQ(hub.held_count("overlay"), 3u);

    auto released = listen(hub, "overlay", "overlay:update");
    std::vector<EventDelivery> const expected { { "overlay", "overlay:update", "1" },
                                                { "overlay", "overlay:update", "2" } };
    EXPECT_EQ(released, expected);
    EXPECT_EQ(hub.held_count("overlay"), 1u);

    // Listening now: delivered at once.
    std::vector<EventDelivery> const now { { "overlay", "overlay:update", "3" } };
    EXPECT_EQ(hub.emit_to("overlay", "overlay:update", "3"), now);
}

TEST_F(EventHubTest, SendsToOneWindowOrToAll)
{
    listen(hub, "panel", "app_changed");
    listen(hub, "overlay", "app_changed");
    EXPECT_EQ(hub.emit_all("app_changed", "null").size(), 2u);
    std::vector<EventDelivery> const one { { "panel", "app_changed", "null" } };
    EXPECT_EQ(hub.emit_to("panel", "app_changed", "null"), one);
    EXPECT_TRUE(hub.emit_to("nobody", "app_changed", "null").empty());
}

TEST_F(EventHubTest, ForgetsListenersOfAReplacedPageButKeepsItsHeldEvents)
{
    std::vector<EventDelivery> released;
    auto const id = hub.listen("panel", "stream_chunk", released);
    hub.unlisten("panel", id);
    EXPECT_FALSE(hub.has_listener("panel", "stream_chunk"));
    EXPECT_TRUE(hub.emit_to("panel", "stream_chunk", "1").empty());

    listen(hub, "panel", "app_changed");
    hub.page_reset("panel");
    EXPECT_FALSE(hub.has_listener("panel", "app_changed"));
    EXPECT_TRUE(hub.emit_to("panel", "app_changed", "2").empty());
    EXPECT_EQ(listen(hub, "panel", "app_changed").size(), 1u);
}

TEST_F(EventHubTest, HoldsOnlyTheNewestEventsWhenTooManyWait)
{
    for (char const* payload : { "1", "2", "3", "4", "5" })
        hub.emit_to("overlay", "overlay:update", payload);
    auto released = listen(hub, "overlay", "overlay:update");
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released.front().payload_json, "3");
    EXPECT_EQ(released.back().payload_json, "5");
}

TEST_F(EventHubTest, NeverHoldsNotificationsNobodyListensTo)
{
    EXPECT_TRUE(hub.emit_if_listened("panel", "window://moved", R"({"x":1,"y":2})").empty());
    EXPECT_EQ(hub.held_count("panel"), 0u);
    listen(hub, "panel", "window://moved");
    EXPECT_EQ(hub.emit_if_listened("panel", "window://moved", R"({"x":1,"y":2})").size(), 1u);
}

TEST_F(EventHubTest, ForgetsAClosedWindow)
{
    hub.remove_window("overlay");
    EXPECT_FALSE(hub.has_window("overlay"));
    std::vector<EventDelivery> released;
    EXPECT_EQ(hub.listen("overlay", "overlay:update", released), 0u);
    EXPECT_EQ(hub.emit_all("x", "1").size(), 0u);
    EXPECT_EQ(hub.held_count("panel"), 1u);
}

TEST(EventNames, AreLettersDigitsAndAFewMarks)
{
    for (auto const* name :
         { "overlay:update", "panel:collapse_requested", "window://moved", "stream-chunk", "a1" })
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (auto const* name : { "", "has space", "quote\"", "semi;colon", "ünïcode" })
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

} // namespace
} // namespace korivane
