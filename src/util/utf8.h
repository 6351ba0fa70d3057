#pragma once

#include <string>
#include <string_view>

namespace korivane {

// Decodes bytes as UTF-8 where every ill-formed sequence (each maximal ill-formed subpart)
// becomes one U+FFFD, so the result is always valid UTF-8. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// Cuts Unicode white space (the White_Space property) from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace korivane
