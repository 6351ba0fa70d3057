#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace korivane {

// A log file that is rotated before a line would take it past its size limit. Every rotated
// generation is kept under a name stamped with the rotation time; none is ever deleted. A folder
// that cannot be written costs the file lines, never the program.
class KeepAllRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Stamp = std::function<std::string()>;

    KeepAllRotatingFileSink(std::filesystem::path folder, std::string base_name, std::size_t max_bytes,
                            Stamp stamp = {});

    std::filesystem::path current_file() const { return m_folder / (m_base_name + ".log"); }

protected:
    void sink_it_(spdlog::details::log_msg const& message) override;
    void flush_() override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool open();
    void rotate();

    std::filesystem::path m_folder;
    std::string m_base_name;
    std::size_t m_max_bytes;
    Stamp m_stamp;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::size_t m_size = 0;
    bool m_reported_failure = false;
};

// The logging of the program: level Info for every target, the updater's own lines at Debug, to a
// log file in the given folder (2,000,000 bytes at most, every generation kept) and to standard
// output.
inline constexpr std::size_t LOG_FILE_MAX_BYTES = 2'000'000;
inline constexpr char const* UPDATER_LOG_TARGET = "korivane_shell::updater";

void install_log_files(std::filesystem::path const& folder);

} // namespace korivane
