#include "history/folder_export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "gfx/crop.h"
#include "gfx/image_decode.h"
#include "gfx/png.h"
#include "history/export_files.h"
#include "history/frame_annotation.h"
#include "history/session_json_file.h"
#include "history/session_markdown.h"
#include "util/file_io.h"
#include "util/io_context.h"
#include "util/unicode.h"

namespace korivane {

namespace {

constexpr std::uint32_t SMALLEST_CROP = 8;

struct CroppedPicture {
    RgbaFrame picture;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    std::uint32_t bottom_inset = 0;
};

// The application's part of the picture when it is at least 8 × 8 after clipping; the picture
// whole otherwise.
CroppedPicture crop_to_app(RgbaFrame picture, AppCrop const& app, std::uint32_t inset)
{
    std::int64_t const width = picture.width;
    std::int64_t const height = picture.height;
    std::int64_t const x0 = std::max<std::int64_t>(0, app.x);
    std::int64_t const y0 = std::max<std::int64_t>(0, app.y);
    std::int64_t const w = app.width < 2 ? 1 : app.width;
    std::int64_t const h = app.height < 2 ? 1 : app.height;
    std::int64_t const cw = x0 > width ? 0 : std::min(w, width - x0);
    std::int64_t const ch = y0 > height ? 0 : std::min(h, height - y0);
    if (cw < SMALLEST_CROP || ch < SMALLEST_CROP)
        return CroppedPicture { std::move(picture), 0, 0, inset };
    std::int64_t const rows_below = std::max<std::int64_t>(height - (y0 + ch), 0);
    auto const reduced =
        static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t { inset } - rows_below, 0));
    auto cropped = crop(picture, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                        static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch));
    return CroppedPicture { std::move(cropped), static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                            reduced };
}

std::string host_name()
{
    std::array<char, 256> name {};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return "unknown";
    return name.data();
}

struct ExportFolders {
    std::filesystem::path folder;
    std::filesystem::path clean;
    std::filesystem::path annotated;
};

// "host=<name>\npid=<process id>\n" after a line saying what the folder is: who is writing it.
std::string owner_note()
{
    return fmt::format(
        "Korivane is writing an export here; it takes its own name once whole.\nhost={}\npid={}\n",
        host_name(), ::getpid());
}

// Whether everything in the folder is what an export writes: its pictures' folders with pictures,
// its three files and the owner note. Links are not followed.
bool holds_only_export_files(std::filesystem::path const& folder, StallWatch& watch)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        watch.tick();
        auto const inside = it->path().lexically_relative(folder);
        auto const status = it->symlink_status(error);
        if (error)
            return false;
        auto const top = inside.begin()->string();
        bool const picture_folder = top == "steps" || top == "steps-annotated";
        bool ours = false;
        if (std::distance(inside.begin(), inside.end()) == 1)
            ours = picture_folder ? std::filesystem::is_directory(status)
                                  : std::filesystem::is_regular_file(status) &&
                                        (top == "session.json" || top == "session.md" || top == "ABOUT.txt" ||
                                         top == PARTIAL_OWNER_NOTE);
        else if (std::distance(inside.begin(), inside.end()) == 2)
            ours = picture_folder && std::filesystem::is_regular_file(status) && inside.extension() == ".png";
        if (!ours)
            return false;
    }
    return !error;
}

// Removes what exports of this program left half written in `destination` when it quit or crashed:
// only a hidden export folder whose owner note names this host and a process that no longer runs,
// and that holds nothing an export does not write. Anything else stays, untouched.
void clear_left_partials(std::filesystem::path const& destination, StallWatch& watch)
{
    std::string const note_start = "host=" + host_name() + "\npid=";
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(destination, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        watch.tick();
        auto const name = it->path().filename().string();
        std::error_code ignored;
        if (!name.starts_with(".korivane-") || name.find(PARTIAL_EXPORT_SUFFIX) == std::string::npos ||
            !it->is_directory(ignored) || it->is_symlink(ignored))
            continue;
        auto const note_path = it->path() / std::string(PARTIAL_OWNER_NOTE);
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(note_path, ignored)))
            continue;
        auto const note = read_file_if_exists(note_path);
        if (!note || !*note)
            continue;
        auto const at = (*note)->find(note_start);
        if (at == std::string::npos || (*note)->find('\n') >= at)
            continue;
        auto const digits = std::string_view(**note).substr(at + note_start.size());
        std::int64_t pid = 0;
        auto const [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (parsed != std::errc() || end == digits.data() || pid <= 0 || pid == ::getpid())
            continue;
        // A process of that id still running may be the writer: left alone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (!holds_only_export_files(it->path(), watch))
            continue;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

// Creates the folder the export is written into: hidden, and named after the export with
// ".partial" (then ".partial-2" …), so that until it is renamed to its own name at the end nothing
// of it looks like an export, whether the program quits, crashes or gives up meanwhile. Creating it
// is the claim, so exports running at the same time (in this process or another) never share one.
Result<std::filesystem::path> claim_partial_folder(ExportFiles& files, std::filesystem::path const& base)
{
    auto const hidden =
        base.parent_path() / ("." + base.filename().string() + std::string(PARTIAL_EXPORT_SUFFIX));
    for (std::uint64_t n = 1;; ++n) {
        auto const folder = numbered_name(hidden, n);
        if (TRY(files.claim_folder(folder))) {
            TRY(files.write_file(folder / std::string(PARTIAL_OWNER_NOTE), owner_note()));
            return folder;
        }
    }
}

// The first of `base`, `base`-2, `base`-3 … that names nothing yet.
std::filesystem::path first_free_name(std::filesystem::path const& base)
{
    for (std::uint64_t n = 1;; ++n) {
        auto const name = numbered_name(base, n);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, error)))
            return name;
    }
}

Result<ExportFolders> create_export_folders(ExportFiles& files, std::filesystem::path const& base,
                                            ExportOptions const& options)
{
    if (!options.save_clean && !options.annotated())
        return fail("{}", NOTHING_SELECTED);
    auto const folder = TRY(claim_partial_folder(files, base));
    ExportFolders folders { folder, folder / "steps", folder / "steps-annotated" };
    if (options.save_clean)
        TRY(files.create_folder(folders.clean));
    if (options.annotated())
        TRY(files.create_folder(folders.annotated));
    return folders;
}

Result<std::vector<std::uint8_t>> png_for(std::filesystem::path const& file, RgbaFrame const& picture)
{
    auto png = encode_png_rgba(picture);
    if (!png)
        return std::unexpected(cannot_write(file, png.error().render()));
    return std::move(*png);
}

// One step's pictures; the name written, or none for a step without a picture or left out.
Result<std::optional<std::string>> export_step_pictures(ExportFiles& files, RecordedStep const& step,
                                                        std::uint64_t index, ExportOptions const& options,
                                                        ExportFolders const& folders)
{
    if (step.redacted || !step.frame)
        return std::optional<std::string>();
    std::string const name = export_picture_name(index, step.instruction);
    auto const first_file = (options.save_clean ? folders.clean : folders.annotated) / name;
    auto decoded = decode_image(*step.frame);
    if (!decoded)
        return std::unexpected(cannot_write(
            first_file, fmt::format("the recorded picture cannot be read: {}", decoded.error().render())));
    auto cropped = options.crop_to_app && step.app_crop
                       ? crop_to_app(std::move(*decoded), *step.app_crop, step.caption_bottom_inset)
                       : CroppedPicture { std::move(*decoded), 0, 0, step.caption_bottom_inset };
    if (options.save_clean) {
        auto const file = folders.clean / name;
        auto const png = TRY(png_for(file, cropped.picture));
        TRY(files.write_file(file, png));
    }
    if (options.annotated()) {
        RgbaFrame copy = cropped.picture;
        if (options.draw_pointer) {
            if (auto drawable = drawable_pointer(step.pointer)) {
                drawable->rect.x -= cropped.origin_x;
                drawable->rect.y -= cropped.origin_y;
                draw_pointer_mark(copy, drawable->rect, options.thickness_scale, step.mark_scale,
                                  drawable->hint);
            }
        }
        if (options.draw_caption)
            draw_caption(copy, step.instruction, cropped.bottom_inset);
        auto const file = folders.annotated / name;
        auto const png = TRY(png_for(file, copy));
        TRY(files.write_file(file, png));
    }
    return std::optional<std::string>(name);
}

} // namespace

Result<void> check_export_slug(std::string_view slug)
{
    bool const unsafe =
        slug.find('/') != std::string_view::npos || slug.find('\\') != std::string_view::npos ||
        slug.find('\0') != std::string_view::npos || slug.find("..") != std::string_view::npos;
    if (unsafe)
        return fail("invalid slug: {}", slug);
    return {};
}

void apply_redaction(ExportRecord& record, std::set<std::uint64_t> const& redacted_steps)
{
    std::uint64_t index = 0;
    for (auto& turn : record.turns)
        for (auto& step : turn.steps)
            step.redacted = redacted_steps.contains(index++);
}

std::string export_picture_name(std::uint64_t index, std::string_view instruction)
{
    return fmt::format("{:02}-{}.png", index + 1, slugify(instruction));
}

Result<std::filesystem::path> export_session_folder(ExportRecord const& record,
                                                    std::filesystem::path const& destination,
                                                    ExportOptions const& options, SystemTime now,
                                                    StallWatch& watch)
{
    if (record.turns.empty())
        return fail("{}", NOTHING_TO_EXPORT);
    std::string const slug = options.slug.empty() ? slugify(options.title) : options.slug;
    TRY(check_export_slug(slug));
    // Everything below is removed again unless the export gets to its end and is still wanted.
    ExportFiles files(watch);
    auto const base = destination / ("korivane-" + format_local_time(now, "%Y%m%d-%H%M%S") + "-" + slug);
    clear_left_partials(destination, watch);
    auto const folders = TRY(create_export_folders(files, base, options));
    auto const& folder = folders.folder;

    std::vector<FrameEntry> frames;
    std::uint64_t index = 0;
    for (auto const& turn : record.turns) {
        for (std::uint64_t i = 0; i < turn.steps.size(); ++i, ++index) {
            auto name = TRY(export_step_pictures(files, turn.steps[i], index, options, folders));
            frames.push_back(FrameEntry { turn.seq, i, index, std::move(name) });
        }
    }

    TRY(files.write_file(folder / "session.json", session_json_text(record, options, slug, frames, now)));
    TRY(files.write_file(folder / "session.md", write_session_md(record, options, frames, now)));
    // ABOUT.txt names the folder it will be found under: the name the rename will most likely take.
    TRY(files.write_file(folder / "ABOUT.txt", write_about_txt(first_free_name(base))));
    // Whole: it takes its own name now, "-2", "-3" … when another export has that name already.
    TRY(files.remove_file(folder / std::string(PARTIAL_OWNER_NOTE)));
    auto const published = TRY(files.publish_folder(folder, base));
    if (!watch.finish())
        return std::unexpected(cannot_write(published, "the export was given up"));
    files.keep();
    return published;
}

Result<std::filesystem::path> export_session_folder(ExportRecord const& record,
                                                    std::filesystem::path const& destination,
                                                    ExportOptions const& options, SystemTime now)
{
    StallWatch unwatched(SystemClock::instance());
    return export_session_folder(record, destination, options, now, unwatched);
}

} // namespace korivane
