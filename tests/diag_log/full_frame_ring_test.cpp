/*
 * Checks the ring that keeps recent full frames by request id. A frame can be asked for by id, or
 * without one to get the newest, and a miss gives a null pointer. The ring holds 20 entries, and
 * storing decides which one leaves.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diag_log/full_frame_ring.h"

namespace korivane {
namespace {

std::vector<std::uint8_t> bytes(std::uint8_t value)
{
    return { value };
}

// Turns a missing frame into an empty optional, so a failed lookup shows up as a failed comparison
// instead of a null dereference.
std::optional<std::uint8_t> first_byte(FullFrameRing::Frame const& frame)
{
    if (!frame)
        return std::nullopt;
    return frame->at(0);
}

TEST(FullFrameRing, AnswersByIdTheNewestWithoutOneAndNothingForAnUnknownIdOrAnEmptyRing)
{
    FullFrameRing ring;
    EXPECT_EQ(ring.find(std::nullopt), nullptr);
    EXPECT_EQ(ring.find("r1"), nullptr);

    ring.store("r1", bytes(1));
    ring.store("r2", bytes(2));
    EXPECT_EQ(first_byte(ring.find("r1")), 1);
    EXPECT_EQ(first_byte(ring.find(std::nullopt)), 2);
    // An older turn whose frame left the ring must not show the current screen.
    EXPECT_EQ(ring.find("gone"), nullptr);
}

TEST(FullFrameRing, AStoredIdReplacesItsEntryAsTheNewestAndTheTwentyFirstEvictsTheOldest)
{
    FullFrameRing ring;
    for (int i = 1; i <= 20; ++i)
        ring.store(fmt::format("r{}", i), bytes(static_cast<std::uint8_t>(i)));
    // Storing r1 again makes it the newest without adding an entry. That leaves r2 as the oldest,
    // so r21 pushes out r2 and not r1.
    ring.store("r1", bytes(101));
    EXPECT_EQ(ring.size(), 20u);
    EXPECT_EQ(first_byte(ring.find(std::nullopt)), 101);

    ring.store("r21", bytes(21));
    EXPECT_EQ(ring.size(), 20u);
    EXPECT_EQ(ring.find("r2"), nullptr);
    EXPECT_EQ(first_byte(ring.find("r1")), 101);
    EXPECT_EQ(first_byte(ring.find("r3")), 3);
}

} // namespace
} // namespace korivane
