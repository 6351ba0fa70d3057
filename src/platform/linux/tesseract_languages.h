#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korivane {

// Tesseract names its language packs by ISO 639-2 codes with a script suffix ("eng", "chi_sim");
// the rest of the program speaks BCP-47 tags ("en-US", "zh-Hans"). Packs we have no tag for keep
// their own name as the tag, so they can still be listed and chosen.
std::string tag_of_pack(std::string_view pack);
std::optional<std::string> pack_of_tag(std::string_view tag, std::span<std::string const> packs);

// Whether a file name in the tessdata folder is a language pack a user reads text with: the
// orientation, equation and vertical-script models are not.
std::optional<std::string> pack_of_file_name(std::string_view file_name);

// The pack that reads the user's language, from a POSIX locale name ("de_DE.UTF-8", "zh_TW",
// "ja_JP.eucJP@mod"); absent for "C", "POSIX" and a language without an installed pack.
std::optional<std::string> pack_of_locale(std::string_view locale, std::span<std::string const> packs);

} // namespace korivane
