/*
 * Writes the diagnostic records of model requests into the data folder and hands out stored frames
 * as Base64. The two JSON logs share one pattern: return early when both switches are off, build
 * the line, append it through the rotating writer, and turn an error into a warning. The timings
 * file is appended to directly, without rotation or switches. Training shots are files of their
 * own, and the relative name returned for one is meant for the prompt log record, so the shot has
 * to be saved before that record is built.
 */
#include "diag_log/record_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "diag_log/jsonl_writer.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/time.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib" };

constexpr std::string_view LOCATE_LOG_FILE = "locate_log.jsonl";
constexpr std::string_view PROMPT_LOG_FILE = "prompt_log.jsonl";
constexpr std::string_view MODEL_TIMINGS_FILE = "model_timings.csv";

Result<void> append_built_line(std::filesystem::path const& path, bool archive,
                               JsonLineBuilder const& build_line, Clock const& clock)
{
    // A failing builder returns here, before the log file is touched, and its error ends up in the
    // caller's warning.
    auto line = TRY(build_line());
    return jsonl_append_rotating(path, line, archive, clock);
}

// A CSV field as RFC 4180 writes it: quoted only when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view text)
{
    // Most names need no quoting and are copied unchanged. A text such as a"b,c takes the path
    // below and becomes "a""b,c", with the inner quote doubled.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char const c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

} // namespace

void append_locate_trace(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                         bool training_capture_enabled, JsonLineBuilder const& build_line, Clock const& clock)
{
    // Either switch is enough to write the line. The training switch is also passed on as the
    // archive flag, so with debug logging alone a full file goes to the ".1" name. Returning here
    // also spares the cost of building the trace.
    if (!debug_log_files_enabled && !training_capture_enabled)
        return;
    if (auto written =
            append_built_line(data_dir / LOCATE_LOG_FILE, training_capture_enabled, build_line, clock);
        !written)
        LOG.warn("locate_log.jsonl write failed: {}", written.error());
}

void append_prompt_log(std::filesystem::path const& data_dir, bool debug_log_files_enabled,
                       bool training_capture_enabled, PromptLogValues values, Clock const& clock)
{
    if (!debug_log_files_enabled && !training_capture_enabled)
        return;
    // The same clock stamps the record and names an archived file. The values are moved, so they
    // cannot be used after this call.
    if (auto written = prompt_log_record(data_dir / PROMPT_LOG_FILE,
                                         build_prompt_log_record(std::move(values), clock),
                                         training_capture_enabled, clock);
        !written)
        LOG.warn("prompt_log.jsonl write failed: {}", written.error());
}

std::string model_timing_row(ModelTiming const& timing, Clock const& clock)
{
    // The column order must match MODEL_TIMINGS_HEADER. Only the two free-text fields go through
    // csv_field; the rest are a formatted time, numbers and fixed words.
    return fmt::format("{},{},{},{},{},{}",
                       format_local_time(system_time_now(clock), "%Y-%m-%d %H:%M:%S%.3f"),
                       csv_field(timing.provider), csv_field(timing.model), timing.elapsed_ms,
                       timing.success ? "ok" : "error", timing.steps);
}

void append_model_timing(std::filesystem::path const& data_dir, ModelTiming const& timing, Clock const& clock)
{
    auto const path = data_dir / MODEL_TIMINGS_FILE;
    std::error_code unreadable;
    // Must be asked before the open below, which creates the file and would make every file look
    // old.
    bool const is_new = !std::filesystem::exists(path, unreadable);
    std::string const row = model_timing_row(timing, clock);

    UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) {
        LOG.warn("model_timings.csv write failed: {}", os_error_text(errno));
        return;
    }
    // The header and the row go out in one append, so a row written by another request at the same
    // moment cannot land between them or inside one. Failures past the open are not reported.
    std::string text;
    if (is_new)
        text = fmt::format("{}\n", MODEL_TIMINGS_HEADER);
    text += row;
    text += '\n';
    (void)write_all(file.get(), text);
}

std::optional<std::string> save_training_shot(std::optional<std::filesystem::path> const& data_dir,
                                              std::string_view request_id,
                                              std::span<std::uint8_t const> jpeg)
{
    if (!data_dir)
        return std::nullopt;
    // The id becomes part of a file name: one that could leave the folder is refused.
    if (request_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::nullopt;
    std::error_code error;
    auto const folder = *data_dir / "training";
    // Succeeds when the folder is already there, so this is repeated for each shot without a
    // check.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::nullopt;
    std::string const name = fmt::format("shot_{}.jpg", request_id);
    // O_TRUNC matters when an id is saved again: without it, a shorter picture would keep the tail
    // of the longer one.
    UniqueFd file(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid())
        return std::nullopt;
    if (!write_all(file.get(), std::string_view(reinterpret_cast<char const*>(jpeg.data()), jpeg.size())))
        return std::nullopt;
    // The close is checked so that a late write error also gives no name; the prompt log then does
    // not point at a shot that failed to be stored.
    if (file.close() != 0)
        return std::nullopt;
    // Always relative with a forward slash: the id "abc" gives "training/shot_abc.jpg".
    return "training/" + name;
}

void store_full_frame(FullFrameRing& ring, std::string request_id, std::vector<std::uint8_t> jpeg)
{
    ring.store(std::move(request_id), std::move(jpeg));
}

std::optional<std::string> chat_full_screenshot(FullFrameRing const& ring,
                                                std::optional<std::string_view> request_id)
{
    // The ring hands out a shared frame, so the encoding runs outside its lock.
    FullFrameRing::Frame const frame = ring.find(request_id);
    if (!frame)
        return std::nullopt;
    // The local shared pointer keeps the bytes alive during the encoding, even if a concurrent
    // store pushes this frame out of the ring.
    return base64_encode(std::span<std::uint8_t const>(frame->data(), frame->size()));
}

} // namespace korivane
