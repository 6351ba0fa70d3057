/*
 * Translates between pack names, language tags, file names and locales. One table holds the known
 * pairs, and tag_of_pack is its only reader; the reverse lookups run it over the caller's list of
 * packs, so they return only packs from that list, the first match winning.
 */
#include "platform/linux/tesseract_languages.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"

namespace korivane {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> PACK_TAGS { {
    { "eng", "en-US" },
    { "chi_sim", "zh-Hans" },
    { "chi_tra", "zh-Hant" },
    { "jpn", "ja" },
    { "kor", "ko" },
    { "deu", "de-DE" },
    { "fra", "fr-FR" },
    { "spa", "es-ES" },
    { "ita", "it-IT" },
    { "por", "pt-PT" },
    { "nld", "nl-NL" },
    { "rus", "ru-RU" },
    { "pol", "pl-PL" },
} };

// Without a hyphen, find gives npos and the whole tag is kept, as for "ja".
std::string_view primary_subtag(std::string_view tag)
{
    return tag.substr(0, tag.find('-'));
}

bool has_pack(std::span<std::string const> packs, std::string_view pack)
{
    return std::find(packs.begin(), packs.end(), pack) != packs.end();
}

} // namespace

std::string tag_of_pack(std::string_view pack)
{
    for (auto const& [name, tag] : PACK_TAGS)
        if (name == pack)
            return std::string(tag);
    return std::string(pack);
}

std::optional<std::string> pack_of_tag(std::string_view tag, std::span<std::string const> packs)
{
    for (auto const& pack : packs)
        if (tag_of_pack(pack) == tag)
            return pack;
    return std::nullopt;
}

std::optional<std::string> pack_of_file_name(std::string_view file_name)
{
    constexpr std::string_view SUFFIX = ".traineddata";
    // A file named just ".traineddata" would give an empty pack name.
    if (!file_name.ends_with(SUFFIX) || file_name.size() == SUFFIX.size())
        return std::nullopt;
    auto const pack = file_name.substr(0, file_name.size() - SUFFIX.size());
    if (pack == "osd" || pack == "equ" || pack.ends_with("_vert"))
        return std::nullopt;
    return std::string(pack);
}

std::optional<std::string> pack_of_locale(std::string_view locale, std::span<std::string const> packs)
{
    // language[_territory][.codeset][@modifier]
    auto const language = locale.substr(0, locale.find_first_of("_.@"));
    if (language.empty() || language == "C" || language == "POSIX")
        return std::nullopt;
    auto const lower_language = to_lower_ascii(language);
    // Both Chinese packs share the primary subtag "zh", so the general loop below would take
    // whichever comes first; the script is chosen here instead.
    if (lower_language == "zh") {
        auto const rest = locale.substr(language.size());
        // For "zh_TW.UTF-8" the rest is "_TW.UTF-8" with the dot at 3, so two characters, "TW",
        // are taken. With no dot or @ the count is huge and substr stops at the end.
        auto const territory = rest.starts_with('_') ? rest.substr(1, rest.find_first_of(".@") - 1) : "";
        // The search for "hant" catches names such as "zh_Hant_TW", whose territory comes out as
        // "Hant_TW".
        bool const traditional = territory == "TW" || territory == "HK" || territory == "MO" ||
                                 to_lower_ascii(rest).find("hant") != std::string::npos;
        char const* const preferred = traditional ? "chi_tra" : "chi_sim";
        char const* const other = traditional ? "chi_sim" : "chi_tra";
        // The other script's pack is still preferred to none.
        if (has_pack(packs, preferred))
            return std::string(preferred);
        if (has_pack(packs, other))
            return std::string(other);
        return std::nullopt;
    }
    // "de_DE.UTF-8" arrives here as "de" and matches the pack "deu" through its tag "de-DE"; the
    // territory plays no part.
    for (auto const& pack : packs)
        if (to_lower_ascii(primary_subtag(tag_of_pack(pack))) == lower_language)
            return pack;
    return std::nullopt;
}

} // namespace korivane
