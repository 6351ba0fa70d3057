/*
 * Checks when a cache of screen element lists serves, refuses, replaces or drops an entry. The
 * fixture feeds it a fake desktop, a manual clock and scripted capture and element reads, so tests
 * change a fixture field or move the clock and then ask the cache again. The read() path is the
 * strict one; timeout_fallback() accepts more movement and serves after a click, with the states
 * removed.
 */
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "support/window_facts.h"
#include "tracking/context_cache.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

using namespace std::chrono_literals;

constexpr WindowId WINDOW = 0x10;
constexpr std::uint32_t PID = 100;

std::vector<ScreenElement> elements(std::size_t count)
{
    std::vector<ScreenElement> list;
    for (std::size_t i = 0; i < count; ++i) {
        ScreenElement element;
        element.id = static_cast<std::uint32_t>(i + 1);
        element.role = "CheckBox";
        element.name = "item " + std::to_string(i);
        element.state = "ON";
        list.push_back(element);
    }
    return list;
}

// A grid whose first `moved` cells differ by `step` from the banked grid of 100s. A step above 155
// would wrap round in the 8-bit cell.
ScreenCells moved_by(std::size_t moved, std::uint8_t step = 25)
{
    ScreenCells cells(1024, 100);
    for (std::size_t i = 0; i < moved; ++i)
        cells[i] = static_cast<std::uint8_t>(100 + step);
    return cells;
}

// Holds everything the cache's ports reach. The callbacks read the fields when called, so a test
// can change them after the cache exists. Six windows, 0x10 to 0x15, stand on the desktop, enough
// to go beyond the four entries the cache keeps.
struct ContextCacheFixture : ::testing::Test {
    ContextCacheFixture()
    {
        for (WindowId id = WINDOW; id < WINDOW + 6; ++id) {
            auto facts = testing::app_window(id, PID, "w");
            facts.class_name = "Editor";
            desktop.add_window(facts);
        }
    }

    ContextCache::Ports ports()
    {
        return { desktop.windows_port,
                 clicks,
                 clock,
                 [this](WindowId) {
                     if (during_capture)
                         during_capture();
                     return cells_now;
                 },
                 [this](WindowId) -> Result<std::vector<ScreenElement>> {
                     // Walks take time only on the manual clock, which is how an enumeration comes
                     // to measure 500 ms.
                     clock.advance(walk_time);
                     return read_result;
                 },
                 [this] { return warm; } };
    }

    void bank(std::size_t count = 5, std::uint64_t walk_ms = 300, WindowId window = WINDOW)
    {
        cache.bank(window, elements(count), ScreenCells(1024, 100), walk_ms);
    }

    FakeDesktop desktop;
    ManualClock clock;
    LastClickState clicks { clock };
    std::optional<ScreenCells> cells_now = ScreenCells(1024, 100);
    // Runs inside the capture of the current grid, between serving an entry and judging it.
    std::function<void()> during_capture;
    std::chrono::milliseconds walk_time { 500 };
    Result<std::vector<ScreenElement>> read_result = elements(7);
    WindowId warm = 0;
    // Declared last because ports() uses the members above, which must be constructed first and
    // outlive the cache.
    ContextCache cache { ports() };
};

TEST(MovedCells, CountsDifferencesOf25OrMore)
{
    EXPECT_EQ(moved_cells(ScreenCells(1024, 100), moved_by(12)), 12u);
    EXPECT_EQ(moved_cells(ScreenCells(1024, 100), moved_by(12, 24)), 0u);
}

TEST_F(ContextCacheFixture, ServesOnlySlowWindows)
{
    // 299 ms is just under the limit for serving and 300 ms is on it.
    bank(5, 299);
    EXPECT_FALSE(cache.read(WINDOW));
    bank(5, 300);
    EXPECT_EQ(cache.read(WINDOW)->size(), 5u);
}

TEST_F(ContextCacheFixture, MovedCellLimits)
{
    bank();
    cells_now = moved_by(12);
    EXPECT_TRUE(cache.read(WINDOW));
    // The fallback serves up to 64 moved cells, and a refusal by it keeps the entry. read() stops
    // at 12 and drops the entry, so its refusal at 13 has to come last.
    cells_now = moved_by(65);
    EXPECT_FALSE(cache.timeout_fallback(WINDOW));
    EXPECT_EQ(cache.size(), 1u) << "the fallback keeps the entry";
    cells_now = moved_by(64);
    EXPECT_TRUE(cache.timeout_fallback(WINDOW));
    cells_now = moved_by(13);
    log::CaptureScope logs;
    EXPECT_FALSE(cache.read(WINDOW));
    EXPECT_EQ(cache.size(), 0u);
    bool found = false;
    for (auto const& text : logs.texts())
        found = found ||
                text.starts_with("[context] cache refused: screen moved 13 cells since capture (max 12)");
    EXPECT_TRUE(found);
}

TEST_F(ContextCacheFixture, ARefusedReadKeepsAListBankedWhileItWasJudged)
{
    bank(5);
    cells_now = moved_by(13);
    // A background refresh banks a fresh list while the old one is being compared.
    bool banked = false;
    // The 9 items arrive after read() has picked up the 5, so the refusal must drop only the entry
    // it judged. The exchange lets only the first capture bank, so a later one cannot replace the
    // list again.
    during_capture = [&] {
        if (!std::exchange(banked, true))
            bank(9);
    };
    EXPECT_FALSE(cache.read(WINDOW));
    ASSERT_EQ(cache.size(), 1u) << "the fresher list stays";
    EXPECT_EQ(cache.get(WINDOW)->elements->size(), 9u);
}

TEST_F(ContextCacheFixture, AClickSinceRefusesTheReadButTheFallbackServesWithoutStates)
{
    clicks.set_click_watch(PID);
    bank();
    // Puts the click strictly after the banked moment; a click at the same moment would not count.
    clock.advance(1ms);
    ASSERT_TRUE(clicks.count_click(PID, {}));
    EXPECT_FALSE(cache.read(WINDOW));
    EXPECT_EQ(cache.size(), 1u);
    log::CaptureScope logs;
    auto const served = cache.timeout_fallback(WINDOW);
    ASSERT_TRUE(served);
    for (auto const& element : *served)
        EXPECT_FALSE(element.state);
    bool suffix = false;
    for (auto const& text : logs.texts())
        suffix = suffix || text.find(", states dropped (clicked since) | ") != std::string::npos;
    EXPECT_TRUE(suffix);
}

TEST_F(ContextCacheFixture, AClickDuringTheReadDoesNotCount)
{
    clicks.set_click_watch(PID);
    ASSERT_TRUE(clicks.count_click(PID, {}));
    bank();
    EXPECT_TRUE(cache.read(WINDOW));
}

TEST_F(ContextCacheFixture, AgeLimit)
{
    bank();
    // Exactly 120 s is still served; 1 ms more is refused by both ways of reading.
    clock.advance(120s);
    EXPECT_TRUE(cache.read(WINDOW));
    clock.advance(1ms);
    EXPECT_FALSE(cache.read(WINDOW));
    EXPECT_FALSE(cache.timeout_fallback(WINDOW));
}

TEST_F(ContextCacheFixture, AReusedHandleDropsTheEntry)
{
    bank();
    desktop.find_window(WINDOW)->facts.process_id = 999;
    log::CaptureScope logs;
    EXPECT_FALSE(cache.get(WINDOW));
    EXPECT_TRUE(logs.contains("[context] cache dropped: hwnd 0x10 is no longer the same window"));
    EXPECT_EQ(cache.size(), 0u);

    bank();
    // The entry was banked again with process 999, so now the class name alone differs.
    desktop.find_window(WINDOW)->facts.class_name = "Other";
    EXPECT_FALSE(cache.get(WINDOW));
}

TEST_F(ContextCacheFixture, APoorerReadDoesNotReplaceARicherOne)
{
    bank(25);
    clock.advance(30s);
    // 10 items do not displace 25, but 13 do.
    bank(10);
    EXPECT_EQ(cache.get(WINDOW)->elements->size(), 25u);
    bank(13);
    EXPECT_EQ(cache.get(WINDOW)->elements->size(), 13u);
}

TEST_F(ContextCacheFixture, AFifthWindowEvictsTheOldest)
{
    for (WindowId id = WINDOW; id < WINDOW + 4; ++id) {
        bank(5, 300, id);
        clock.advance(1s);
    }
    // Banking a window that already has an entry evicts nothing. The next bank needs a fifth
    // place, so 0x10, the oldest, goes.
    bank(5, 300, WINDOW + 2);
    EXPECT_EQ(cache.size(), 4u);
    bank(5, 300, WINDOW + 4);
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_FALSE(cache.get(WINDOW));
    EXPECT_TRUE(cache.get(WINDOW + 1));
}

TEST_F(ContextCacheFixture, AGoneWindowIsNotBanked)
{
    cache.bank(0x999, elements(3), std::nullopt, 500);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ContextCacheFixture, EnumerateAndBankClearsItsFlagAndBanks)
{
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto const list = cache.enumerate_and_bank(running, WINDOW);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 7u);
    EXPECT_FALSE(running->load());
    EXPECT_EQ(cache.get(WINDOW)->walk_ms, 500u);

    read_result = fail("no tree");
    log::CaptureScope logs;
    // The flag is set again to show that a failed walk clears it too.
    running->store(true);
    EXPECT_FALSE(cache.enumerate_and_bank(running, WINDOW + 1));
    EXPECT_FALSE(running->load());
    bool skipped = false;
    for (auto const& text : logs.texts())
        skipped = skipped || text.starts_with("[context] skipped: no tree after 500 ms | ");
    EXPECT_TRUE(skipped);
}

TEST_F(ContextCacheFixture, ReaderThreadTag)
{
    desktop.exe_paths[PID] = "/usr/bin/gedit";
    auto const tag = cache.reader_thread_tag(WINDOW);
    EXPECT_TRUE(tag.starts_with("app=gedit tid=")) << tag;
    EXPECT_TRUE(tag.ends_with(" apt=none warm:no")) << tag;
    // The warm port answers 0 at first, giving warm:no; once it names 0x10, that window reads
    // warm:self and another reads warm:other.
    warm = WINDOW;
    EXPECT_TRUE(cache.reader_thread_tag(WINDOW).ends_with("warm:self"));
    EXPECT_TRUE(cache.reader_thread_tag(WINDOW + 1).ends_with("warm:other"));
}

TEST_F(ContextCacheFixture, BackgroundRefreshBanksAndFreesTheWindowForTheNextOne)
{
    constexpr WindowId REFRESHED = WINDOW + 5;
    auto const hooks = context_walk_hooks(cache);
    EXPECT_FALSE(hooks.walk_in_flight(REFRESHED));
    hooks.refresh_context(REFRESHED);
    // Asked straight after the refresh, without a wait: the window must already be free for
    // another walk.
    EXPECT_FALSE(hooks.walk_in_flight(REFRESHED));
    ASSERT_TRUE(cache.get(REFRESHED));
    EXPECT_EQ(cache.get(REFRESHED)->elements->size(), 7u);
}

} // namespace
} // namespace korivane
