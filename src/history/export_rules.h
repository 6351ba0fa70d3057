#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "util/result.h"

// The rules that the folder and HTML exports share: folder-name slugs, one-line fields, the default
// export folder and the options and picture entries the folder writer hands to its file writers.
namespace korivane {

// A folder-name slug: only "a"–"z", "0"–"9" and "-", at most about 60 bytes, cut at a hyphen when
// the text runs longer, never empty ("session" stands in).
std::string slugify(std::string_view text);

// Tabs and line breaks become spaces, double quotes apostrophes, and the ends are trimmed.
std::string one_line(std::string_view text);

// "Korivane/exports" in the user's documents folder, else "./Documents/Korivane/exports". Not
// created here.
std::filesystem::path default_export_dir(Paths const& paths);

// A folder the user typed, as the folder to write into: "~" and "~/…" are the home folder, and
// anything else must be a full path. A relative name is refused rather than placed under the
// working folder, which depends on how the program happened to be started and which the user never
// sees; the error asks for a full path.
Result<std::filesystem::path> typed_folder(std::string_view typed,
                                           std::optional<std::filesystem::path> const& home);

// What the user chose in the export dialog.
struct ExportOptions {
    std::string title;
    std::string slug;
    float thickness_scale = 1.0f;
    bool crop_to_app = false;
    bool save_clean = false;
    bool draw_pointer = false;
    bool draw_caption = false;

    bool annotated() const { return draw_pointer || draw_caption; }
};

// One recorded step as the folder writer saw it; `name` is the picture written for it, if any.
struct FrameEntry {
    std::uint64_t turn = 0;
    std::uint64_t step_in_turn = 0;
    std::uint64_t index = 0;
    std::optional<std::string> name;
};

// The link to a step's picture from inside the export folder ("steps-annotated/…" when pointer or
// caption were drawn, "steps/…" otherwise), or none when no picture was written for it.
std::optional<std::string> screenshot_link(std::span<FrameEntry const> frames, ExportOptions const& options,
                                           std::uint64_t turn, std::uint64_t step_in_turn);

} // namespace korivane
