/*
 * Appends lines to log files and moves a file aside once it has grown past the limit. An append
 * creates the folder, takes the lock that belongs to the path, checks the size, moves the file if
 * needed, and only then opens and writes. Holding the lock over all these steps keeps another
 * thread from appending or rotating in between.
 */
#include "diag_log/jsonl_writer.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "util/file_io.h"
#include "util/time.h"
#include "util/unicode.h"

namespace korivane {
namespace {

// One lock per log file for the life of the process; there are only a handful of log files.
std::mutex& lock_for(std::filesystem::path const& path)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code error;
    // Different spellings must share one lock: "logs/./a.jsonl" and "logs/a.jsonl" give the same
    // key. Symbolic links are not resolved.
    auto key = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error)
        key = path.lexically_normal().string();
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    // The reference outlives the registry guard because entries are never erased and each mutex
    // has its own heap allocation.
    return *slot;
}

void move_aside(std::filesystem::path const& path, bool archive, Clock const& clock)
{
    std::error_code ignored;
    if (!archive) {
        auto target = path;
        // Turns "prompt_log.jsonl" into "prompt_log.jsonl.1". The previous file of that name is
        // removed, so one old generation is kept.
        target.replace_extension("jsonl.1");
        std::filesystem::remove(target, ignored);
        std::filesystem::rename(path, target, ignored);
        return;
    }
    auto const folder = path.parent_path() / "training" / "logs";
    std::filesystem::create_directories(folder, ignored);
    // Without the archive folder the log stays where it is and keeps growing until a later move
    // succeeds.
    if (ignored)
        return;
    auto stem = unicode::from_utf8_lossy(path.stem().string());
    if (stem.empty())
        stem = "log";
    auto const name = stem + "." + format_local_time(system_time_now(clock), "%Y%m%d_%H%M%S") + ".jsonl";
    std::filesystem::rename(path, folder / name, ignored);
}

std::unexpected<Error> os_failure(int error_number)
{
    return fail(os_error_text(error_number));
}

} // namespace

Result<void> jsonl_append_rotating(std::filesystem::path const& path, std::string_view line, bool archive,
                                   Clock const& clock)
{
    std::error_code error;
    if (auto const folder = path.parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return fail(error.message());
    }

    std::lock_guard guard(lock_for(path));
    auto const size = std::filesystem::file_size(path, error);
    // A missing file sets the error and skips the move. The size is taken before the new line is
    // added, so a file of exactly 5242880 bytes still receives it and is moved at the next append.
    if (!error && size > JSONL_ROTATE_BYTES)
        move_aside(path, archive, clock);

    // Opened after the move, so that the line lands in a fresh file and not in the one moved
    // aside.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
        return os_failure(errno);
    std::string record;
    record.reserve(line.size() + 1);
    record.append(line);
    record.push_back('\n');
    // One write of the whole line on an append descriptor: lines of concurrent writers never interleave.
    TRY(write_all(fd.get(), record));
    // Closed by hand because a close can report a write error that the destructor would have no
    // way to return.
    if (int const error_number = fd.close(); error_number != 0)
        return os_failure(error_number);
    return {};
}

} // namespace korivane
