/*
 * Checks how a slow answer is judged against a changed screen: two 64-bit fingerprints are
 * compared, and the outcome shows as one log line and, when the drift is large enough, an event to
 * the application.
 */
#include <gtest/gtest.h>

#include "guide/stale_check.h"
#include "support/fake_app_handle.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

TEST(StaleCheck, ComparesOnlySlowAnswersWithBothFingerprints)
{
    struct Case {
        std::uint64_t think_ms;
        std::optional<std::uint64_t> pre;
        std::optional<std::uint64_t> post;
        std::optional<std::string> event_payload;
        std::string line;
    };
    constexpr std::uint64_t BASE = 0xF0F0'0000'1234'5678u;
    // Drift is the number of differing bits: 0x1FFF flips 13 and reaches the threshold, 0xFFF
    // flips 12 and does not. At 7999 ms even 64 differing bits are ignored, while an answer of
    // 8000 ms is compared.
    std::vector<Case> const cases {
        { 7999, BASE, ~BASE, std::nullopt,
          "[stale] skipped — AI answered in 7999 ms (< 8000 ms), so the screenshot is still fresh" },
        { 8000, BASE, BASE ^ 0x1FFFu, R"({"drift":13})",
          "[stale] drift=13/64 threshold=13 think=8000 ms emitting=true" },
        { 20000, BASE, BASE ^ 0xFFFu, std::nullopt,
          "[stale] drift=12/64 threshold=13 think=20000 ms emitting=false" },
        { 20000, BASE, BASE, std::nullopt, "[stale] drift=0/64 threshold=13 think=20000 ms emitting=false" },
        { 20000, BASE, std::nullopt, std::nullopt, "[stale] no comparison (pre=true post=false)" },
        { 20000, std::nullopt, BASE, std::nullopt, "[stale] no comparison (pre=false post=true)" },
    };
    for (auto const& c : cases) {
        // Log and application are new for each case, so neither lines nor events carry over.
        log::CaptureScope logs;
        testing::FakeAppHandle app;
        check_stale_answer(app, c.pre, c.post, c.think_ms);
        std::vector<std::pair<std::string, std::string>> events;
        for (auto const& e : app.emitted)
            events.emplace_back(e.event, e.payload_json);
        EXPECT_EQ(logs.texts(), std::vector<std::string> { c.line });
        if (c.event_payload)
            EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>> {
                                  { "ai_response_stale", *c.event_payload } }));
        else
            EXPECT_TRUE(events.empty()) << c.line;
    }
}

} // namespace
} // namespace korivane
