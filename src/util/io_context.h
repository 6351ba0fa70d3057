#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace korivane {

// Name the step that failed in front of an I/O error, keeping the error itself as the cause:
// "creating {folder}: {error}" and "writing {folder/file}: {error}". A success passes unchanged.
template<typename T>
Result<T> io_context_creating(Result<T> result, std::filesystem::path const& folder)
{
    if (!result)
        return std::unexpected(result.error().context("creating " + folder.string()));
    return result;
}

template<typename T>
Result<T> io_context_writing(Result<T> result, std::filesystem::path const& folder,
                             std::string_view file_name)
{
    if (!result)
        return std::unexpected(result.error().context("writing " + (folder / file_name).string()));
    return result;
}

} // namespace korivane
