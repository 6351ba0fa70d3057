#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/stall_watch.h"

// The folders and files one export creates, and only those.
namespace korivane {

// The names an export tries in turn, never replacing anything: `base` first (`n` = 1), then
// `base`-2, `base`-3 …
std::filesystem::path numbered_name(std::filesystem::path base, std::uint64_t n);

// Creates an export's folders and files, each only where nothing of that name existed, and
// remembers them. Unless kept, it removes exactly those again when it goes (a failed export, or one
// that was given up while a call hung): no half folder is left that looks like an export, and
// nothing the export did not create is touched. Each completed call counts as progress on the
// watch, and once the watch is abandoned the next call fails instead of going on. Failures name the
// folder or file. One thread at a time.
class ExportFiles {
public:
    explicit ExportFiles(StallWatch& watch) : m_watch(watch) {}
    ~ExportFiles();
    ExportFiles(ExportFiles const&) = delete;
    ExportFiles& operator=(ExportFiles const&) = delete;

    // Creates the folder; false when something of that name exists already (it is left alone).
    Result<bool> claim_folder(std::filesystem::path const& folder);
    // Creates the folder, which must not exist yet.
    Result<void> create_folder(std::filesystem::path const& folder);
    // Creates the file, which must not exist yet, with the bytes, written a piece at a time so that a
    // large file on a slow share still shows progress.
    Result<void> write_file(std::filesystem::path const& file, std::string_view bytes);
    Result<void> write_file(std::filesystem::path const& file, std::span<std::uint8_t const> bytes);
    // Replaces the file, or puts it where none was, whole or not at all: the bytes go to a hidden
    // file beside it (".<name>.partial", then ".partial-2" …), which is renamed over it once
    // written. A failure leaves the earlier file as it was; a link at the name is replaced, not
    // written through. Failures name `file`.
    Result<void> replace_file(std::filesystem::path const& file, std::string_view bytes);
    // The first half of that: the bytes whole in a hidden file beside `file`, which this created;
    // its path. Failures name `file`.
    Result<std::filesystem::path> write_hidden_beside(std::filesystem::path const& file,
                                                      std::string_view bytes);
    // The second half: the hidden file renamed to `file`. With `replace`, over whatever is there;
    // without, only where nothing is, so that a file that came to the name meanwhile stays (false
    // then, and the hidden file is still this writer's). Failures name `file`.
    Result<bool> move_into_place(std::filesystem::path const& hidden, std::filesystem::path const& file,
                                 bool replace);

    // Removes a file this created.
    Result<void> remove_file(std::filesystem::path const& file);

    // Renames the folder, which this created, to the first of `base`, `base`-2, `base`-3 … that
    // does not exist yet, never replacing anything; what was created inside moves with it (and is
    // still removed unless kept). The name taken.
    Result<std::filesystem::path> publish_folder(std::filesystem::path const& folder,
                                                 std::filesystem::path const& base);

    // What was created stays when this goes.
    void keep() { m_created.clear(); }

private:
    Result<void> check_not_abandoned(std::filesystem::path const& next) const;
    // Creates `file` (false when something has that name) and writes it; failures name `shown`.
    Result<bool> write_new_file(std::filesystem::path const& file, std::string_view bytes,
                                std::filesystem::path const& shown);
    void remove_created() noexcept;

    StallWatch& m_watch;
    // In the order created; removed newest first, so a folder is empty by the time it goes.
    std::vector<std::filesystem::path> m_created;
};

} // namespace korivane
