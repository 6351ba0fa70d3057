#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace korivane::test {

// What a Python script (run by /usr/bin/python3) prints for the given arguments: our files read by
// Python's own modules (csv, json, base64) rather than by our code. Arguments are the tests' own
// paths, single-quoted for the shell. The empty text when Python fails.
inline std::string python_output(std::string_view script, std::vector<std::string> const& arguments)
{
    TempDir dir;
    auto const script_path = dir / "script.py";
    auto const output_path = dir / "output.txt";
    std::ofstream(script_path) << script;
    std::string command = "/usr/bin/python3 '" + script_path.string() + "'";
    for (auto const& argument : arguments)
        command += " '" + argument + "'";
    command += " > '" + output_path.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ostringstream text;
    text << std::ifstream(output_path).rdbuf();
    return text.str();
}

} // namespace korivane::test
