#pragma once

#include <filesystem>
#include <optional>

namespace korivane {

// The entries of one folder, read one at a time with next_dir_entry. A folder that cannot be opened
// lists nothing; the caller that must tell "empty" from "unreadable" checks the folder first.
class DirListing {
public:
    explicit DirListing(std::filesystem::path const& folder);

private:
    friend std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing);

    std::filesystem::directory_iterator m_iterator;
};

// The next entry of the listing, or nothing at the end. Read failures never reach the caller: the
// listing ends quietly at the first one, so callers see only entries that were read.
std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing);

} // namespace korivane
