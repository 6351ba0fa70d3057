#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The real program for the start-up benchmarks: where it is, and reading what it and the kernel
// wrote about it.
namespace korivane::bench {

// KORIVANE_PROGRAM when set, else the program built beside the benchmarks.
inline std::filesystem::path program_path()
{
    if (char const* overridden = std::getenv("KORIVANE_PROGRAM"))
        return overridden;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "korivane";
}

// A whole text file; empty when it cannot be read.
inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace korivane::bench
