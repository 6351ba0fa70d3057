/*
 * Writes each text to its own file in a temporary directory, runs a small Python script over them
 * and turns its exit status into a test assertion. The directory lives until the function returns,
 * so the report can still be read after the run.
 */
#include "independent_json.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace korivane::testing_support {

namespace {

// json.loads accepts NaN and Infinity by default, so parse_constant raises to refuse them. A bad
// file is counted rather than ending the run, so the report names each one.
constexpr char const* CHECKER = R"PY(
import json, sys
def refuse(name):
    raise ValueError("non-standard constant " + name)
bad = 0
for path in sys.argv[1:]:
    try:
        with open(path, encoding="utf-8", errors="strict") as f:
            json.loads(f.read(), parse_constant=refuse)
    except Exception as e:
        print(path, e)
        bad += 1
sys.exit(1 if bad else 0)
)PY";

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korivane-json-XXXXXX").string();
        // mkdtemp fills in the pattern's X characters in place; on failure the path stays empty,
        // which callers must check.
        if (char* made = mkdtemp(pattern.data()))
            path = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

::testing::AssertionResult independent_parser_accepts(std::vector<std::string> const& texts)
{
    TempDir dir;
    if (dir.path.empty())
        return ::testing::AssertionFailure() << "no temporary directory";
    // The temporary stream closes at the end of the statement, so the script is on disk before
    // python3 starts.
    std::ofstream(dir.path / "check.py") << CHECKER;
    std::string command = "python3 '" + (dir.path / "check.py").string() + "'";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto file = dir.path / ("text" + std::to_string(i) + ".json");
        std::ofstream(file, std::ios::binary) << texts[i];
        command += " '" + file.string() + "'";
    }
    command += " > '" + (dir.path / "report.txt").string() + "' 2>&1";
    int status = std::system(command.c_str());
    if (status == 0)
        return ::testing::AssertionSuccess();
    std::ostringstream report;
    report << std::ifstream(dir.path / "report.txt").rdbuf();
    auto failure = ::testing::AssertionFailure() << "python3 refused: " << report.str();
    for (std::size_t i = 0; i < texts.size(); ++i)
        failure << "\ntext" << i << ": " << texts[i];
    return failure;
}

} // namespace korivane::testing_support
