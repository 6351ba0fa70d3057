/*
 * Writes log lines to a size-limited file and to standard output in one format. The file is opened
 * lazily: `sink_it_` calls `open` before writing, and again after `rotate` has closed and renamed
 * the full file. The base sink's mutex is held around `sink_it_` and `flush_`, so the size count
 * and file handle need no lock of their own.
 */
#include "shell/log_files.h"

#include <ctime>
#include <system_error>

#include <spdlog/sinks/stdout_sinks.h>

#include "util/log.h"
#include "util/log_sinks.h"

namespace korivane {
namespace {

constexpr char const* LINE_PATTERN = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

std::string rotation_stamp()
{
    // One-second resolution: two rotations within a second get the same stamp, which `rotate`
    // resolves by appending _1, _2 and so on.
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

} // namespace

KeepAllRotatingFileSink::KeepAllRotatingFileSink(std::filesystem::path folder, std::string base_name,
                                                 std::size_t max_bytes, Stamp stamp)
    : m_folder(std::move(folder)), m_base_name(std::move(base_name)), m_max_bytes(max_bytes),
      m_stamp(stamp ? std::move(stamp) : Stamp(rotation_stamp))
{
    set_pattern(LINE_PATTERN);
}

bool KeepAllRotatingFileSink::open()
{
    if (m_file)
        return true;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    // "e": close-on-exec, so that no process the program starts holds the log open.
    m_file.reset(std::fopen(current_file().c_str(), "abe"));
    if (!m_file) {
        if (!m_reported_failure)
            std::fprintf(stderr, "log files: cannot write %s\n", current_file().c_str());
        // Reported once in the sink's life, though each later line tries to open the file again.
        m_reported_failure = true;
        return false;
    }
    // Append mode continues a file left by an earlier run, so the count starts from its size on
    // disk.
    auto size = std::filesystem::file_size(current_file(), error);
    m_size = error ? 0 : static_cast<std::size_t>(size);
    return true;
}

void KeepAllRotatingFileSink::rotate()
{
    m_file.reset();
    std::string const stamp = m_stamp();
    auto target = m_folder / (m_base_name + "_" + stamp + ".log");
    for (int n = 1; std::filesystem::exists(target); ++n)
        target = m_folder / fmt::format("{}_{}_{}.log", m_base_name, stamp, n);
    std::error_code error;
    std::filesystem::rename(current_file(), target, error);
    m_size = 0;
}

void KeepAllRotatingFileSink::sink_it_(spdlog::details::log_msg const& message)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    if (!open())
        return;
    // With a limit of 2,000,000 and 1,999,950 bytes written, an 80-byte line rotates first, while
    // a 50-byte line still fits. The test for a non-empty file lets a line longer than the limit
    // go whole into an empty one instead of rotating that.
    if (m_size > 0 && m_size + formatted.size() > m_max_bytes) {
        rotate();
        if (!open())
            return;
    }
    std::fwrite(formatted.data(), 1, formatted.size(), m_file.get());
    m_size += formatted.size();
}

void KeepAllRotatingFileSink::flush_()
{
    if (m_file)
        std::fflush(m_file.get());
}

void install_log_files(std::filesystem::path const& folder)
{
    log::set_default_level(log::Level::info);
    log::set_target_level(UPDATER_LOG_TARGET, log::Level::debug);
    auto file = std::make_shared<KeepAllRotatingFileSink>(folder, "korivane", LOG_FILE_MAX_BYTES);
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern(LINE_PATTERN);
    log::add_sink(file);
    log::add_sink(out);
}

} // namespace korivane
