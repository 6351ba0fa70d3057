/*
 * Turns pack folders on disk into one list of usable packs, highest precedence first. Control runs
 * from load_packs through read_root to read_pack, which reads and checks a manifest, compiles its
 * title pattern and lists its icons. A folder that fails a check is left out and the others carry
 * on. Ids are settled before priorities: the first pack with an id stays, the user's root being
 * read first, and the sort comes last. So a user pack replaces a bundled one of the same id
 * whatever their priorities.
 */
#include "packs/pack.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "util/dir_listing.h"
#include "util/file_io.h"
#include "util/json/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

constexpr auto json_record(json::Tag<ElementHint>)
{
    return json::record("ElementHint", json::required("name", &ElementHint::name),
                        json::field("region", &ElementHint::region), json::field("role", &ElementHint::role));
}

// Required fields must be present, but that is not enough for a pack to load: read_pack also
// refuses a blank id and a pattern that does not compile.
constexpr auto json_record(json::Tag<PackManifest>)
{
    return json::record(
        "PackManifest", json::required("id", &PackManifest::id), json::field("name", &PackManifest::name),
        json::field("version", &PackManifest::version), json::field("target_app", &PackManifest::target_app),
        json::required("window_title_pattern", &PackManifest::window_title_pattern),
        json::field("priority", &PackManifest::priority),
        json::field("system_prompt_injection", &PackManifest::system_prompt_injection),
        json::field("shortcuts", &PackManifest::shortcuts),
        json::field("element_hints", &PackManifest::element_hints),
        json::field("authoring_scale", &PackManifest::authoring_scale),
        json::field("starter_tasks", &PackManifest::starter_tasks));
}

namespace {

namespace fs = std::filesystem;

constexpr log::Target LOG { "korivane_backend_lib::packs" };

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

std::string empty_id_error()
{
    return "pack.json has an empty id";
}

std::string invalid_pattern_error(Error const& error)
{
    return fmt::format("invalid window_title_pattern: {}", error.render());
}

bool folder_exists(fs::path const& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

bool file_exists(fs::path const& path)
{
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Text handed back has at least one byte, and collect_icons relies on that when it cuts the dot
// off an extension.
std::optional<std::string> utf8_text(fs::path const& part)
{
    auto text = part.string();
    if (text.empty() || !unicode::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

std::vector<PackIcon> collect_icons(fs::path const& folder)
{
    std::vector<PackIcon> icons;
    auto const icons_folder = folder / "icons";
    if (!folder_exists(icons_folder))
        return icons;
    DirListing listing(icons_folder);
    while (auto entry = next_dir_entry(listing)) {
        auto const& path = entry->path();
        std::error_code ignored;
        // A folder called "old.png" is no icon. If the type cannot be read the answer is false,
        // and the entry is judged by its extension.
        if (entry->is_directory(ignored))
            continue;
        auto extension = utf8_text(path.extension());
        if (!extension)
            continue;
        auto const lowered = to_lower_ascii(std::string_view(*extension).substr(1));
        if (lowered != "png" && lowered != "jpg" && lowered != "jpeg")
            continue;
        auto stem = utf8_text(path.stem());
        if (!stem)
            continue;
        icons.push_back(PackIcon { to_lower_ascii(*stem), path });
    }
    return icons;
}

// One pack folder: none when it is not a pack at all (quietly), or when its manifest is bad (with
// the warning).
std::optional<Pack> read_pack(fs::path const& folder, PackSource source)
{
    if (!folder_exists(folder))
        return std::nullopt;
    auto const manifest_path = folder / "pack.json";
    if (!file_exists(manifest_path))
        return std::nullopt;
    auto skip = [&](std::string const& error) -> std::optional<Pack> {
        LOG.warn("skipping pack at {}: {}", manifest_path.string(), error);
        return std::nullopt;
    };

    auto text = read_file_if_exists(manifest_path);
    if (!text)
        return skip(text.error().render());
    // The manifest was there for file_exists but is gone at the read, so the system's text for a
    // missing file is logged.
    if (!*text)
        return skip(os_error_text(ENOENT));
    auto manifest = parse_pack_manifest(**text);
    if (!manifest)
        return skip(manifest.error().render());
    // Trimming is only for this test: the id is kept as written, so " a" and "a" count as two ids
    // in load_packs.
    if (unicode::trim(manifest->id).empty())
        return skip(empty_id_error());
    auto regex = Regex::compile(manifest->window_title_pattern);
    if (!regex)
        return skip(invalid_pattern_error(regex.error()));
    return Pack { std::move(*manifest), folder, source, collect_icons(folder), std::move(*regex) };
}

std::vector<Pack> read_root(fs::path const& root, PackSource source)
{
    std::vector<Pack> packs;
    if (!folder_exists(root))
        return packs;
    DirListing listing(root);
    while (auto entry = next_dir_entry(listing))
        if (auto pack = read_pack(entry->path(), source))
            packs.push_back(std::move(*pack));
    return packs;
}

} // namespace

std::string_view pack_source_name(PackSource source)
{
    return source == PackSource::User ? "User" : "Bundled";
}

Result<PackManifest> parse_pack_manifest(std::string_view text)
{
    // The byte-order mark is itself valid UTF-8, so this check lets it through and it needs its
    // own below.
    if (!unicode::is_valid_utf8(text))
        return fail(std::string(NOT_UTF8));
    // The JSON reader would stop at the mark too, but with a message that hides why.
    if (text.starts_with(BYTE_ORDER_MARK))
        return fail("pack.json begins with a byte-order mark");
    return json::from_text<PackManifest>(text);
}

std::vector<Pack> load_packs(std::optional<fs::path> const& user_root,
                             std::optional<fs::path> const& resource_root)
{
    std::vector<Pack> result;
    std::set<std::string> accepted_ids;
    auto take_root = [&](std::optional<fs::path> const& root, PackSource source) {
        if (!root)
            return;
        for (auto& pack : read_root(*root, source)) {
            // Ids are compared exactly, also within one root, where the first listed wins. Packs
            // refused by read_pack never get here, so a broken user pack does not hide the bundled
            // one with its id.
            if (accepted_ids.contains(pack.manifest.id)) {
                LOG.debug("pack '{}' from {} shadowed by an earlier one", pack.manifest.id,
                          pack_source_name(pack.source));
                continue;
            }
            // The id is copied before the pack is moved; the other way round the set would get a
            // moved-from string.
            accepted_ids.insert(pack.manifest.id);
            result.push_back(std::move(pack));
        }
    };
    take_root(user_root, PackSource::User);
    take_root(resource_root, PackSource::Bundled);

    // Stable, so equal priorities keep root order: user packs of 5 and 0 and a bundled one of 0
    // come out as user 0, bundled 0, user 5.
    std::stable_sort(result.begin(), result.end(),
                     [](Pack const& a, Pack const& b) { return a.manifest.priority < b.manifest.priority; });
    for (auto const& pack : result)
        LOG.debug("kori-pack '{}' v{} ({}) [{}] from {}", pack.manifest.id, pack.manifest.version,
                  pack.manifest.name, pack_source_name(pack.source), pack.folder.string());
    LOG.info("loaded {} kori-pack(s)", result.size());
    return result;
}

} // namespace korivane
