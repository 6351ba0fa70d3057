/*
 * Checks how one application adapter is chosen for a window and how its answer is turned into an
 * outcome. Scripted adapters that claim a window by its class show the selection rules: the first
 * that applies is asked, and its hit, miss or error becomes the result. When no window is passed,
 * the foreground window is used, subject to checks on the process that owns it. The shipped
 * adapters are then run through the same tier, and the reads of window class and executable that
 * identify an application are tested by themselves.
 */
#include <gtest/gtest.h>

#include "locator/adapters/app_adapter.h"
#include "platform/fake/fake_a11y.h"
#include "platform/fake/fake_client_origins.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_office.h"
#include "support/window_facts.h"

namespace korivane {
namespace {

using testing::app_window;

// An adapter that applies to windows of one class and answers what the test set.
class ScriptedAdapter final : public AppAdapter {
public:
    // The window class must be given in lower case, because applies compares it with the
    // lower-cased class of the window: "xlmain" claims a window whose class is "XLMAIN".
    ScriptedAdapter(std::string name, std::string window_class, Result<AdapterHit> answer)
        : m_name(std::move(name)), m_class(std::move(window_class)), m_answer(std::move(answer))
    {}

    std::string_view name() const override { return m_name; }
    bool applies(AdapterPorts ports, WindowId window, AdapterQuery const&) const override
    {
        // Counts questions, not matches, so a test can show that an adapter was never reached.
        ++asked;
        return window_class_lower(ports.windows, window) == m_class;
    }
    Result<AdapterHit> locate(AdapterPorts, WindowId window, AdapterQuery const&) const override
    {
        located_window = window;
        return m_answer;
    }

    // Mutable because the adapter interface is const, yet the test needs a record of what was
    // called.
    mutable int asked = 0;
    mutable std::optional<WindowId> located_window;

private:
    std::string m_name;
    std::string m_class;
    Result<AdapterHit> m_answer;
};

class AdapterTier : public ::testing::Test {
protected:
    // Window 0x10 belongs to a foreign process, 77, and stands for the spreadsheet. Window 0x20
    // belongs to the desktop's own process id, which is what makes it the program's own panel.
    AdapterTier()
    {
        auto facts = app_window(0x10, 77, "Book1 - Sheets");
        facts.class_name = "XLMAIN";
        desktop.add_window(facts);
        auto panel = app_window(0x20, desktop.own_process_id, "Korivane");
        panel.class_name = "Korivane";
        desktop.add_window(panel);
    }

    AdapterPorts ports() { return { desktop.windows_port, a11y, office, origins }; }

    FakeDesktop desktop;
    FakeA11y a11y;
    FakeOfficeAutomation office;
    // Built from the desktop, so it has to stay declared after it: members are initialised in
    // declaration order.
    FakeClientOrigins origins { desktop };
    AdapterQuery query { "B5", {}, "button", std::nullopt };
};

TEST_F(AdapterTier, TheFirstAdapterThatAppliesIsTheOnlyOneAsked)
{
    // The first adapter wants another class and is passed over. The next two both claim the
    // window, so only their order in the list decides between them.
    ScriptedAdapter other("word", "opusapp", AdapterHit { "word miss", {}, std::nullopt });
    AdapterMatch const cell { "B5", "ExcelCell", { 10, 20, 30, 40 }, 1.0f };
    ScriptedAdapter sheets("excel", "xlmain", AdapterHit { "cell B5", {}, cell });
    ScriptedAdapter later("blender", "xlmain", AdapterHit { "never", {}, std::nullopt });
    std::vector<AppAdapter const*> const adapters { &other, &sheets, &later };

    auto const outcome = run_adapter_tier(ports(), adapters, WindowId { 0x10 }, query);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (AdapterOutcome { "excel", "cell B5", {}, cell }));
    // Once an adapter applies, the later ones are not even asked whether they would.
    EXPECT_EQ(later.asked, 0);
    EXPECT_EQ(sheets.located_window, WindowId { 0x10 });
}

TEST_F(AdapterTier, AFailureKeepsOnlyItsOutermostMessage)
{
    // The added context becomes the outer message, and the inner "selection unreadable" is left
    // out of the detail. The failure still gives an outcome without a match, not an empty result,
    // so a caller can tell it from the case where no adapter applied.
    Result<AdapterHit> failure = std::unexpected(Error("selection unreadable").context("Range.Item failed"));
    ScriptedAdapter sheets("excel", "xlmain", failure);
    std::vector<AppAdapter const*> const adapters { &sheets };
    auto const outcome = run_adapter_tier(ports(), adapters, WindowId { 0x10 }, query);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->detail, "error: Range.Item failed");
    EXPECT_FALSE(outcome->match);
}

TEST_F(AdapterTier, WithoutAWindowTheForegroundIsUsedUnlessItIsOurs)
{
    ScriptedAdapter sheets("excel", "xlmain", AdapterHit { "cell", {}, std::nullopt });
    std::vector<AppAdapter const*> const adapters { &sheets };

    desktop.foreground = 0x10;
    ASSERT_TRUE(run_adapter_tier(ports(), adapters, std::nullopt, query));
    EXPECT_EQ(sheets.located_window, WindowId { 0x10 });

    // Ownership is judged by process id: the panel's owner is the desktop's own process.
    desktop.foreground = 0x20; // the panel
    EXPECT_FALSE(run_adapter_tier(ports(), adapters, std::nullopt, query));
    desktop.foreground.reset();
    EXPECT_FALSE(run_adapter_tier(ports(), adapters, std::nullopt, query));
    desktop.foreground = 0x10;
    // An owner id of 0 means the process is not known, and the window is refused although its
    // class would fit.
    desktop.find_window(0x10)->facts.process_id = 0;
    EXPECT_FALSE(run_adapter_tier(ports(), adapters, std::nullopt, query));
    // Only the first run reached the adapter. The three refusals happen before any adapter is
    // asked, so the count stays at 1.
    EXPECT_EQ(sheets.asked, 1);
}

TEST_F(AdapterTier, TheShippedAdaptersAreTriedInTheirOrder)
{
    std::vector<std::string_view> names;
    for (auto const* adapter : app_adapters())
        names.push_back(adapter->name());
    // The order matters because the first adapter that applies ends the search.
    EXPECT_EQ(names, (std::vector<std::string_view> { "excel", "powerpoint", "word", "blender" }));
    // A cell reference with the role "button" still goes to the spreadsheet adapter.
    auto const outcome = run_adapter_tier(ports(), app_adapters(), WindowId { 0x10 }, query);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->adapter_name, "excel");
    // A button in Word: no adapter applies.
    auto word = app_window(0x30, 78, "Report - Word");
    word.class_name = "OpusApp";
    desktop.add_window(word);
    // The window is Word's, but the role "button" keeps its adapter from applying. The result is
    // empty, unlike the miss below, which comes from an adapter that did apply.
    EXPECT_FALSE(
        run_adapter_tier(ports(), app_adapters(), WindowId { 0x30 }, { "Save", {}, "button", std::nullopt }));
    // Word applies but is not running: a miss, not an error.
    auto const miss =
        run_adapter_tier(ports(), app_adapters(), WindowId { 0x30 }, { "Summary", {}, "text", std::nullopt });
    ASSERT_TRUE(miss);
    EXPECT_EQ(miss->detail, "no COM instance: GetActiveObject(Word.Application) — instance not running?");
}

TEST_F(AdapterTier, WindowIdentityReads)
{
    desktop.exe_paths[77] = "/opt/sheets/EXCEL.EXE";
    // Class and executable stem come back in lower case, the stem without its extension, so
    // callers can compare them with fixed lower-case names. The process path keeps its spelling.
    EXPECT_EQ(window_class_lower(desktop.windows_port, 0x10), "xlmain");
    EXPECT_EQ(window_exe_stem(desktop.windows_port, 0x10), "excel");
    EXPECT_EQ(window_process_path(desktop.windows_port, 0x10), "/opt/sheets/EXCEL.EXE");

    // A process whose executable cannot be read, and a window that is gone.
    desktop.exe_paths.clear();
    // Reads that fail give an empty string for the stem and the class, but no value at all for the
    // path.
    EXPECT_EQ(window_exe_stem(desktop.windows_port, 0x10), "");
    EXPECT_FALSE(window_process_path(desktop.windows_port, 0x10));
    EXPECT_EQ(window_class_lower(desktop.windows_port, 0x99), "");
}

} // namespace
} // namespace korivane
