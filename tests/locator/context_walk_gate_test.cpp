/*
 * Two per-window records are tested: a flag that says a context walk is running, and a gate that
 * spaces out walks on windows that were slow before. Whoever starts a walk gets the flag as a
 * shared pointer and clears it when done; slow runs are reported to the gate, which then answers
 * each check with run, skip or probe. The free functions at the end reach one process-wide copy of
 * both.
 */
#include <gtest/gtest.h>

#include "locator/context_walk_gate.h"

namespace korivane {
namespace {

TEST(InFlightRegistry, FlagFollowsTheHolderAndTheEntryStays)
{
    InFlightRegistry registry;
    EXPECT_FALSE(registry.in_flight(7));
    auto flag = registry.mark_started(7);
    EXPECT_TRUE(registry.in_flight(7));
    EXPECT_FALSE(registry.in_flight(8));
    flag->store(false);
    EXPECT_FALSE(registry.in_flight(7));
    auto again = registry.mark_started(7);
    // The pointers are equal, so a holder from the first start also sees the flag go up again.
    EXPECT_EQ(again, flag) << "one flag per window for the life of the process";
    EXPECT_TRUE(registry.in_flight(7));
}

TEST(SlowWindowGate, UnknownOrOnceFailedWindowsAreNotGatedAndNotCounted)
{
    SlowWindowGate gate;
    EXPECT_EQ(gate.check(1), GateVerdict { GateNotGated {} });
    gate.record_slow(1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gate.check(1), GateVerdict { GateNotGated {} });
    // The fields are slow runs, checks counted since the last restart, and interval. The five
    // checks left the middle one at 0 because counting begins with the second slow run.
    EXPECT_EQ(gate.entry(1), (SlowWindowEntry { 1, 0, 4 }));
}

TEST(SlowWindowGate, TwoFailuresSkipThreeTimesThenProbe)
{
    SlowWindowGate gate;
    gate.record_slow(1);
    gate.record_slow(1);
    // With interval 4 the first three checks are skipped, counting down 3, 2, 1, and the fourth is
    // the probe. The cycle then starts over by itself, without a new slow run.
    EXPECT_EQ(gate.check(1), GateVerdict { GateSkip { 3 } });
    EXPECT_EQ(gate.check(1), GateVerdict { GateSkip { 2 } });
    EXPECT_EQ(gate.check(1), GateVerdict { GateSkip { 1 } });
    EXPECT_EQ(gate.check(1), GateVerdict { GateProbe {} });
    EXPECT_EQ(gate.check(1), GateVerdict { GateSkip { 3 } });
}

TEST(SlowWindowGate, IntervalDoublesFromTheThirdFailureUpTo64)
{
    struct Case {
        int failures;
        std::uint32_t interval;
    };
    // The interval stays 4 for two failures, then doubles: 8, 16, 32, 64. The sixth failure
    // reaches 64, so seven and eight give the same value.
    for (auto const& c :
         std::vector<Case> { { 1, 4 }, { 2, 4 }, { 3, 8 }, { 4, 16 }, { 7, 64 }, { 8, 64 } }) {
        SlowWindowGate gate;
        for (int i = 0; i < c.failures; ++i)
            gate.record_slow(9);
        EXPECT_EQ(gate.entry(9)->interval, c.interval) << c.failures;
    }
}

TEST(SlowWindowGate, ProbeThenFailureDoublesAndRestartsTheCount)
{
    SlowWindowGate gate;
    for (int i = 0; i < 3; ++i)
        gate.record_slow(1); // interval 8
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(std::holds_alternative<GateSkip>(gate.check(1)));
    EXPECT_EQ(gate.check(1), GateVerdict { GateProbe {} });
    gate.record_slow(1);
    EXPECT_EQ(gate.entry(1), (SlowWindowEntry { 4, 0, 16 }));
    // The failed probe raised the interval from 8 to 16, and this check is the first of the new
    // cycle, leaving 15.
    EXPECT_EQ(gate.check(1), GateVerdict { GateSkip { 15 } });
}

TEST(SlowWindowGate, SuccessForgetsTheWindow)
{
    SlowWindowGate gate;
    gate.record_slow(1);
    // Without this the next slow run would be the second and gating would begin.
    gate.clear(1);
    gate.record_slow(1);
    EXPECT_EQ(gate.entry(1)->slow_runs, 1u);
    EXPECT_EQ(gate.check(1), GateVerdict { GateNotGated {} });
}

TEST(ContextWalkRegistries, ProcessWideFunctionsShareOneState)
{
    // This state outlives the test, so the id must not be one that another test in the same
    // process relies on.
    WindowId const window = 0xC0FFEE01;
    EXPECT_FALSE(context_walk_in_flight(window));
    auto flag = mark_context_walk_started(window);
    EXPECT_TRUE(context_walk_in_flight(window));
    flag->store(false);
    slow_window_gate_record_slow(window);
    slow_window_gate_record_slow(window);
    EXPECT_EQ(slow_window_gate_check(window), GateVerdict { GateSkip { 3 } });
    slow_window_gate_clear(window);
    EXPECT_EQ(slow_window_gate_check(window), GateVerdict { GateNotGated {} });
}

} // namespace
} // namespace korivane
