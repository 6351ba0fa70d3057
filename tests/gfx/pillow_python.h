#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace korivane::test {

// Runs a Python script with /usr/bin/python3: Debian's python3-pil serves that interpreter only, and
// the python3 first on PATH may be another. Arguments are paths of the tests' own, single-quoted for
// the shell. False when Python fails.
inline bool run_pillow_script(std::filesystem::path const& script, std::vector<std::string> const& arguments)
{
    std::string command = "/usr/bin/python3 '" + script.string() + "'";
    for (auto const& argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

} // namespace korivane::test
