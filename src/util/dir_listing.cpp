#include "util/dir_listing.h"

#include <system_error>

namespace korivane {

DirListing::DirListing(std::filesystem::path const& folder)
{
    std::error_code error;
    m_iterator = std::filesystem::directory_iterator(folder, error);
    if (error)
        m_iterator = {};
}

std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing)
{
    auto& it = listing.m_iterator;
    if (it == std::filesystem::directory_iterator())
        return std::nullopt;
    std::filesystem::directory_entry entry = *it;
    // The system reports a failed read while stepping on; the listing cannot be resumed past it, so
    // it ends quietly there and the callers keep what they have seen.
    std::error_code error;
    it.increment(error);
    if (error)
        it = {};
    return entry;
}

} // namespace korivane
