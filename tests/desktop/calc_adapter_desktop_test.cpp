// The spreadsheet adapter against a real LibreOffice Calc: the cell's rectangle comes through our
// accessibility port and is checked against pyatspi, an independent reader of the same bus, and
// against what Calc itself selects when the rectangle's centre is clicked.

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "a11y_desktop_support.h"
#include "calc_instance.h"
#include "locator/adapters/app_state_block.h"
#include "locator/locate_trace.h"
#include "locator/orchestrator.h"
#include "platform/linux/linux_platform.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

using testing::CalcInstance;

constexpr auto CALC_START_LIMIT = std::chrono::seconds(90);

class CalcDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (testing::calc_installed())
            s_calc = std::make_unique<CalcInstance>(CALC_START_LIMIT);
    }

    static void TearDownTestSuite() { s_calc.reset(); }

    void SetUp() override
    {
        if (!s_calc)
            GTEST_SKIP() << "LibreOffice Calc is not installed";
        ASSERT_NE(s_calc->window(), 0u) << "Calc did not show its window";
        s_window = s_calc->window();
    }

    static void click(Point at) { CalcInstance::click(at.x, at.y); }

    // The cell's rectangle as pyatspi reads it; rows and columns from 0.
    static std::optional<Rect> independent_extents(int row, int column)
    {
        std::istringstream text(s_calc->cell_extents(row, column));
        Rect r;
        if (!(text >> r.x >> r.y >> r.width >> r.height))
            return std::nullopt;
        return r;
    }

    LocateResult locate(std::string_view reference)
    {
        LocateRequest request;
        request.target_window = s_window;
        request.a11y_budget_ms = 500;
        return locate_target(locator_ports(platform), reference, request, {});
    }

    static inline std::unique_ptr<CalcInstance> s_calc;
    static inline WindowId s_window = 0;

    Platform platform = make_linux_platform();
};

// One test, so that ctest (which runs every test in a process of its own) starts Calc once.
TEST_F(CalcDesktop, CellReferencesResolveToWhatCalcShowsAndSelects)
{
    {
        SCOPED_TRACE("B5 in view");
        auto const result = locate("B5");
        ASSERT_TRUE(result.trace.adapter) << serialize_locate_trace(result.trace);
        EXPECT_EQ(result.trace.adapter->name, "excel");
        EXPECT_EQ(result.trace.final_decision.kind, FinalDecision::Kind::hit_adapter)
            << serialize_locate_trace(result.trace);
        ASSERT_TRUE(result.located);
        EXPECT_EQ(result.located->role, "ExcelCell");
        EXPECT_EQ(result.located->bbox, independent_extents(4, 1));

        click(centre_of(result.located->bbox));
        EXPECT_EQ(s_calc->name_box(), "B5");
    }
    {
        SCOPED_TRACE("B900 scrolled out of view");
        auto const result = locate("B900");
        ASSERT_TRUE(result.trace.adapter) << serialize_locate_trace(result.trace);
        EXPECT_EQ(result.trace.adapter->name, "excel");
        EXPECT_FALSE(result.trace.adapter->hit);
        EXPECT_TRUE(result.trace.adapter->detail.starts_with("B900 rect off-screen/empty"))
            << result.trace.adapter->detail;
        EXPECT_NE(result.trace.final_decision.kind, FinalDecision::Kind::hit_adapter);
    }
    {
        SCOPED_TRACE("the prompt's note");
        auto const block = app_state_block(locator_ports(platform).adapters(), s_window);
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->starts_with("\n[App: LibreOffice Calc]\n")) << *block;
    }
}

} // namespace
} // namespace korivane
