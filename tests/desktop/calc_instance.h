#pragma once

// LibreOffice Calc on the test desktop, for the spreadsheet adapter's tests and benchmark.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "x11_test_support.h"

namespace korivane::testing {

// A sheet with the word "Total" in B5 and the number 42 in C5; Calc opens the flat XML form without
// asking anything.
inline constexpr char const* CALC_SHEET =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<table:table-column table:number-columns-repeated="3"/>
<table:table-row table:number-rows-repeated="4"><table:table-cell table:number-columns-repeated="3"/></table:table-row>
<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>Total</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)";

// What tests/desktop/calc_cells.py prints, without its line end.
inline std::string calc_reader(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(),
                     { "/usr/bin/python3", KORIVANE_SOURCE_DIR "/tests/desktop/calc_cells.py" });
    auto output = run_command(arguments).output;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

inline bool calc_installed()
{
    return run_command({ "sh", "-c", "command -v soffice" }).status == 0;
}

// Calc with the sheet above on a throw-away profile (the gtk3 plugin: with the default one Calc has
// no accessibility tree). Starting it takes tens of seconds; `window()` is 0 when it did not show
// its window within the limit. Ended when dropped.
class CalcInstance {
public:
    explicit CalcInstance(std::chrono::seconds limit)
    {
        std::ofstream(m_dir / "cells.fods") << CALC_SHEET;
        m_launcher = std::make_unique<ChildProcess>(std::vector<std::string> {
            "env", "SAL_USE_VCLPLUGIN=gtk3", "soffice",
            "-env:UserInstallation=file://" + (m_dir / "profile").string(), "--norestore", "--nologo",
            "--calc", (m_dir / "cells.fods").string() });
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (m_window == 0 && std::chrono::steady_clock::now() < deadline) {
            auto const found =
                run_command({ "xdotool", "search", "--onlyvisible", "--name", "cells\\.fods" });
            m_window = std::strtoull(found.output.c_str(), nullptr, 10);
            if (m_window == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (m_window == 0)
            return;
        m_pid =
            std::atoi(run_command({ "xdotool", "getwindowpid", std::to_string(m_window) }).output.c_str());
        // The window shows before the sheet is in the accessibility tree; and until the first click
        // lands in the grid after that, Calc's cell rectangles are 25 px off.
        while (cell_extents(4, 1).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        click(700, 700);
    }

    ~CalcInstance()
    {
        // soffice.bin owns the window; the launcher ends with it.
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
    }

    CalcInstance(CalcInstance const&) = delete;
    CalcInstance& operator=(CalcInstance const&) = delete;

    std::uint64_t window() const { return m_window; }
    pid_t pid() const { return m_pid; }

    // "x y width height" of the cell as pyatspi reads it, rows and columns from 0; empty when the
    // sheet cannot be read.
    std::string cell_extents(int row, int column) const
    {
        return calc_reader({ "extents", std::to_string(m_pid), std::to_string(row), std::to_string(column) });
    }

    // The selected cell's reference in the Name Box, as pyatspi reads it.
    std::string name_box() const { return calc_reader({ "namebox", std::to_string(m_pid) }); }

    static void click(std::int32_t x, std::int32_t y)
    {
        run_command({ "xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1" });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

private:
    test::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_launcher;
    std::uint64_t m_window = 0;
    pid_t m_pid = 0;
};

} // namespace korivane::testing
