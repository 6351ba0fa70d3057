/*
 * Compares the bridge script shipped in the pack with the copies in the user's Blender settings
 * folders, and copies it there on request. Status and installation both start by working out the
 * target version from a window, then look for version folders and use the same path below each.
 * Status may also ask a running bridge for its version, which can withdraw the offer to install.
 * Everything is read from disk on each call, so a status taken after an installation sees the new
 * files.
 */
#include "packs/blender_addon.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "locator/adapters/blender_bridge.h"
#include "util/dir_listing.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace korivane {

namespace fs = std::filesystem;

namespace {

constexpr log::Target LOG { "korivane_backend_lib" };
constexpr char const* SCRIPT = "korivane_bridge.py";

using Ordered = nlohmann::ordered_json;

// A missing value becomes JSON null, so the key is present in the output either way.
Ordered optional_json(auto const& value)
{
    return value ? Ordered(*value) : Ordered(nullptr);
}

bool regular_file_exists(fs::path const& path)
{
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // having no file.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Bytes that are not UTF-8 become U+FFFD.
std::string path_text(fs::path const& path)
{
    return unicode::from_utf8_lossy(path.native());
}

// A Blender version number: decimal digits after an optional "+", within 32 bits.
std::optional<std::uint32_t> version_number(std::string_view text)
{
    // from_chars does not accept a leading plus sign, so it is removed first. A lone "+" leaves an
    // empty text and is refused.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits are already checked, so what remains to catch is a number too large: 4294967295
    // is accepted, 4294967296 is not.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> version_number_trimmed(std::string_view text)
{
    return version_number(unicode::trim(text));
}

std::string quoted_list(std::vector<std::string> const& items)
{
    std::string out = "[";
    for (auto const& item : items) {
        // The opening bracket makes the size 1, so anything longer means that an item is already
        // in and a comma is due. Two items give ["4.1", "4.2"], with special characters escaped.
        if (out.size() > 1)
            out += ", ";
        out += fmt::format("{:?}", item);
    }
    return out + "]";
}

} // namespace

std::string to_json_text(BlenderAddonStatus const& s)
{
    Ordered installs = Ordered::array();
    for (auto const& install : s.installs) {
        Ordered entry = Ordered::object();
        entry["blender_version"] = install.blender_version;
        entry["addons_dir"] = install.addons_dir;
        entry["installed_version"] = optional_json(install.installed_version);
        installs.push_back(std::move(entry));
    }
    Ordered out = Ordered::object();
    out["pack_version"] = optional_json(s.pack_version);
    out["available"] = s.available;
    out["target_version"] = optional_json(s.target_version);
    out["target_installed_version"] = optional_json(s.target_installed_version);
    out["installs"] = std::move(installs);
    out["needs_action"] = s.needs_action;
    out["running_version"] = optional_json(s.running_version);
    // Compact output that leaves non-ASCII text as it is. Invalid UTF-8 is replaced; the default
    // handler would throw on it.
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string to_json_text(BlenderAddonInstallResult const& r)
{
    Ordered out = Ordered::object();
    out["installed"] = r.installed;
    out["errors"] = r.errors;
    out["needs_enable"] = r.needs_enable;
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

namespace {

// The folder together with the text that names it in an error message. The view points at string
// literals, so it stays valid however long the struct is kept.
struct SettingsRoot {
    fs::path folder;
    // How the user is told where we looked: by the variable the folder came from.
    std::string_view shown;
};

std::optional<SettingsRoot> settings_root(Env const& env)
{
    // A relative or empty XDG_CONFIG_HOME is ignored and HOME is tried next. With neither variable
    // usable there is no root, and callers then find no versions.
    if (auto const config = env.get("XDG_CONFIG_HOME");
        config && !config->empty() && fs::path(*config).is_absolute())
        return SettingsRoot { fs::path(*config) / "blender", "$XDG_CONFIG_HOME/blender" };
    if (auto const home = env.get("HOME"); home && !home->empty())
        return SettingsRoot { fs::path(*home) / ".config" / "blender", "$HOME/.config/blender" };
    return std::nullopt;
}

} // namespace

std::optional<fs::path> blender_settings_root(Env const& env)
{
    if (auto root = settings_root(env))
        return std::move(root->folder);
    return std::nullopt;
}

// Lists the subfolders of the settings root whose name starts with a major version of at least 3.
// Only the part before the first dot is checked: "4.2" and "4" are taken, "2.93" and "config" are
// not.
std::vector<std::pair<std::string, fs::path>> find_blender_versions(Env const& env)
{
    std::vector<std::pair<std::string, fs::path>> found;
    auto const root = blender_settings_root(env);
    if (!root)
        return found;
    // Neither command may reject: a folder that fails to list part-way gives what was read.
    DirListing entries(*root);
    while (auto const entry = next_dir_entry(entries)) {
        std::error_code kind_error;
        // An entry whose kind cannot be determined gives false here and is skipped, so one bad
        // entry does not end the listing.
        if (!entry->is_directory(kind_error))
            continue;
        auto name = path_text(entry->path().filename());
        auto const major = version_number(std::string_view(name).substr(0, name.find('.')));
        if (!major || *major < 3)
            continue;
        found.emplace_back(std::move(name), entry->path());
    }
    // Directories list in no fixed order, so sorting makes the result repeatable. Names compare as
    // text, which puts "4.10" before "4.2"; the callers here look a version up by name and do not
    // rely on its position.
    std::stable_sort(found.begin(), found.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    return found;
}

// Scans for the first line that begins with BRIDGE_VERSION and lets that line decide: if it does
// not hold a plain integer, the result is empty and later lines are not tried. For "BRIDGE_VERSION
// = 12 # note" the text after the equals sign is trimmed, cut at the first blank to "12" and read
// as 12.
std::optional<std::int64_t> read_bridge_version(fs::path const& file)
{
    auto contents = read_file_if_exists(file);
    // Three cases end here alike: the read failed, there is no such file, or its content is not
    // UTF-8.
    if (!contents || !*contents || !unicode::is_valid_utf8(**contents))
        return std::nullopt;
    std::string_view text = **contents;
    while (true) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = unicode::trim(line);
        if (line.starts_with("BRIDGE_VERSION")) {
            auto rest = unicode::trim_start(line.substr(std::string_view("BRIDGE_VERSION").size()));
            if (!rest.starts_with('='))
                return std::nullopt;
            rest = unicode::trim_start(rest.substr(1));
            auto word = rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t\r\n\f\v")));
            if (word.starts_with('+'))
                word.remove_prefix(1);
            std::int64_t value = 0;
            auto const [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
            // The number must fill the whole word, so "12;" or "1.2" gives no version.
            if (word.empty() || error != std::errc {} || stop != word.data() + word.size())
                return std::nullopt;
            return value;
        }
        // Tested after the line has been handled, so a last line without a line break is still
        // examined.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Reads major and minor from the text after the last "Blender ". The title "Blender notes.blend -
// Blender 4.2.1 LTS" leaves "4.2.1 LTS", which yields 4 and 2 and returns "4.2". Searching from
// the end keeps a file name with the same word from being taken for the program's name.
std::optional<std::string> blender_version_from_title(std::string_view title)
{
    auto const at = title.rfind("Blender ");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const rest = title.substr(at + 8);
    auto const dot = rest.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    auto const major = version_number_trimmed(rest.substr(0, dot));
    if (!major)
        return std::nullopt;
    auto second = rest.substr(dot + 1);
    second = unicode::trim(second.substr(0, second.find('.')));
    // A minor version may be followed by other text: with "4.2 LTS" there is no second dot, so "2
    // LTS" is cut to its leading digits.
    auto const digits = second.substr(0, std::min(second.size(), second.find_first_not_of("0123456789")));
    auto const minor = version_number(digits);
    if (!minor)
        return std::nullopt;
    return fmt::format("{}.{}", *major, *minor);
}

namespace {

// Picks the highest version among the subfolders named with exactly one dot and a number on both
// sides. "4.2" qualifies, "4" and "4.2.1" do not.
std::optional<std::string> highest_version_folder(fs::path const& folder)
{
    DirListing entries(folder);
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::string>> best;
    while (auto const entry = next_dir_entry(entries)) {
        std::error_code kind_error;
        if (!entry->is_directory(kind_error))
            continue;
        auto const name = path_text(entry->path().filename());
        auto const dot = name.find('.');
        if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos)
            continue;
        auto const major = version_number(std::string_view(name).substr(0, dot));
        auto const minor = version_number(std::string_view(name).substr(dot + 1));
        // The datafiles folder has to exist as well, so a folder that merely has a number for a
        // name is not mistaken for program data.
        if (!major || !minor || !fs::is_directory(entry->path() / "datafiles", kind_error))
            continue;
        // Compared as numbers, major first, so 4.10 ranks above 4.2, where a comparison of the
        // names would put it below.
        if (!best || std::pair(*major, *minor) > std::pair(std::get<0>(*best), std::get<1>(*best)))
            best = std::tuple(*major, *minor, name);
    }
    if (!best)
        return std::nullopt;
    return std::get<2>(*best);
}

} // namespace

std::optional<std::string> blender_version_from_exe(fs::path const& exe)
{
    auto const folder = exe.parent_path();
    // A bare file name has no folder to search in.
    if (folder.empty())
        return std::nullopt;
    if (auto beside = highest_version_folder(folder))
        return beside;
    // Distributions install the executable in bin and its data in ../share/blender.
    if (folder.filename() == "bin")
        return highest_version_folder(folder.parent_path() / "share" / "blender");
    return std::nullopt;
}

// Tries the window title first and turns to the executable of the window's process only when the
// title gives no version. Without a window there is no target version.
std::optional<std::string> blender_version_of_window(Windows& windows, std::optional<WindowId> window)
{
    if (!window || *window == 0)
        return std::nullopt;
    auto const facts = windows.facts(*window);
    // Only the first 511 UTF-16 units of the title are searched. A window whose facts cannot be
    // read gives an empty title, which leads on to the executable.
    auto const title = facts ? first_utf16_units(facts->title, 511) : std::string {};
    if (auto from_title = blender_version_from_title(title))
        return from_title;
    auto const exe = window_process_path(windows, *window);
    if (!exe)
        return std::nullopt;
    return blender_version_from_exe(*exe);
}

// Builds the status from files alone, without asking a running program. The target version is
// passed in, so the caller decides which installation counts.
BlenderAddonStatus blender_addon_report(Env const& env, std::optional<fs::path> const& pack_folder,
                                        std::optional<std::string> const& target_version)
{
    BlenderAddonStatus status;
    if (pack_folder && regular_file_exists(*pack_folder / SCRIPT)) {
        // Set as soon as the script exists. Its version may still be unreadable, in which case
        // pack_version stays empty and needs_action stays false.
        status.available = true;
        status.pack_version = read_bridge_version(*pack_folder / SCRIPT);
    }
    for (auto const& [name, folder] : find_blender_versions(env)) {
        auto const addons = folder / "scripts" / "addons";
        auto const copy = addons / SCRIPT;
        // A missing copy and a copy without a readable version both leave the installed version
        // empty, and both count as needing the script when this is the target.
        status.installs.push_back(BlenderInstall {
            name, path_text(addons),
            regular_file_exists(copy) ? read_bridge_version(copy) : std::optional<std::int64_t> {} });
    }
    status.target_version = target_version;
    if (target_version)
        if (auto const install =
                std::ranges::find(status.installs, *target_version, &BlenderInstall::blender_version);
            install != status.installs.end())
            status.target_installed_version = install->installed_version;
    // With pack version 7, a target holding 5 or no version needs action, while one holding 7 or 8
    // does not. Without a target the answer is false, whatever the other installations hold.
    status.needs_action =
        target_version && status.pack_version &&
        (!status.target_installed_version || *status.target_installed_version < *status.pack_version);
    return status;
}

// Copies the pack's script into the target version's add-ons folder, or into every version found
// when there is no target. Each version succeeds or fails by itself, so one result can carry both
// installed names and errors.
BlenderAddonInstallResult install_blender_bridge(Env const& env, std::optional<fs::path> const& pack_folder,
                                                 std::optional<std::string> const& target_version)
{
    BlenderAddonInstallResult result;
    if (!pack_folder || !regular_file_exists(*pack_folder / SCRIPT)) {
        result.errors.push_back("the Blender pack does not ship the add-on");
        return result;
    }
    auto candidates = find_blender_versions(env);
    if (target_version) {
        auto const exact =
            std::ranges::find(candidates, *target_version, [](auto const& c) { return c.first; });
        if (exact != candidates.end()) {
            // The braces copy the chosen pair before the vector gives up its old contents, which
            // is needed because exact points into that same vector.
            candidates = { *exact };
        } else {
            candidates.clear();
            // A version folder Blender may not have created yet.
            if (auto const root = blender_settings_root(env))
                candidates.emplace_back(*target_version, *root / *target_version);
        }
    }
    // Reached when there is no target and no version folder was found, or when a target is known
    // but no settings root is.
    if (candidates.empty()) {
        auto const root = settings_root(env);
        result.errors.push_back(fmt::format("no Blender installation found (looked in {})",
                                            root ? root->shown : "$XDG_CONFIG_HOME/blender"));
        return result;
    }
    for (auto const& [name, folder] : candidates) {
        auto const addons = folder / "scripts" / "addons";
        std::error_code error;
        // Creates every missing level and reports no error for a folder that already exists, so it
        // serves both a fresh and an established version folder.
        fs::create_directories(addons, error);
        if (error) {
            result.errors.push_back(
                fmt::format("{}: cannot create {}: {}", name, path_text(addons), error.message()));
            continue;
        }
        auto const destination = addons / SCRIPT;
        // Must be read before the copy, since afterwards the file exists in either case. It tells
        // a first installation from an update.
        bool const existed = regular_file_exists(destination);
        fs::copy_file(*pack_folder / SCRIPT, destination, fs::copy_options::overwrite_existing, error);
        if (error) {
            result.errors.push_back(fmt::format("{}: {}", name, error.message()));
            continue;
        }
        result.installed.push_back(name);
        // One first-time copy is enough to set this for the whole result; replacing an existing
        // script leaves it as it was.
        if (!existed)
            result.needs_enable = true;
    }
    return result;
}

std::optional<fs::path> blender_pack_folder(std::vector<Pack> const& packs)
{
    auto const pack =
        std::ranges::find(packs, std::string("blender"), [](Pack const& p) { return p.manifest.id; });
    if (pack == packs.end())
        return std::nullopt;
    return pack->folder;
}

BlenderAddonStatus blender_addon_status(Env const& env, Windows& windows, std::vector<Pack> const& packs,
                                        std::optional<WindowId> window, std::uint16_t bridge_port,
                                        Clock const& clock)
{
    auto const target = blender_version_of_window(windows, window);
    auto status = blender_addon_report(env, blender_pack_folder(packs), target);
    // The bridge is probed only when the files call for action, so an up-to-date or targetless
    // status returns without that call.
    if (!status.needs_action)
        return status;
    auto const probe = blender_bridge_probe(bridge_port, clock);
    if (!probe || !target || !status.pack_version)
        return status;
    auto const& [bridge_version, blender] = *probe;
    // The dot after the target matters: "4.2" accepts a running "4.2" or "4.2.1", but not "4.20".
    bool const same_blender = blender == *target || blender.starts_with(*target + ".");
    if (same_blender && bridge_version >= *status.pack_version) {
        LOG.info("[addon] bridge v{} already running in Blender {}; no install offer", bridge_version,
                 blender);
        // The running version is filled in only when it cancels the offer. A bridge that is older,
        // or that runs in another Blender version, leaves the status untouched.
        status.running_version = bridge_version;
        status.needs_action = false;
    }
    return status;
}

// Finds the target in the same way as blender_addon_status, so for an unchanged window the
// installation goes to the version that the status described. The outcome is logged whether or not
// it contains errors.
BlenderAddonInstallResult install_blender_addon(Env const& env, Windows& windows,
                                                std::vector<Pack> const& packs,
                                                std::optional<WindowId> window)
{
    auto const target = blender_version_of_window(windows, window);
    auto result = install_blender_bridge(env, blender_pack_folder(packs), target);
    LOG.info("[blender-addon] install (target {}) → {} (errors: {}, needs_enable={})",
             target ? fmt::format("Some({:?})", *target) : std::string("None"), quoted_list(result.installed),
             quoted_list(result.errors), result.needs_enable);
    return result;
}

} // namespace korivane
