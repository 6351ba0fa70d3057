#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gfx/rgba_frame.h"
#include "session/session_turn.h"
#include "util/result.h"

// The stored pictures of a session as the history view shows them: thumbnails in the chat and a
// full picture on a click, each with the pointer drawn as it was shown.
namespace korivane {

inline constexpr std::uint32_t THUMB_WIDTH = 160;
inline constexpr std::uint32_t THUMB_HEIGHT = 90;
inline constexpr std::uint8_t THUMB_JPEG_QUALITY = 40;
inline constexpr std::uint8_t FULL_JPEG_QUALITY = 75;

// One or more characters, each "-" or a hexadecimal digit; else "not a session id".
Result<void> check_session_id(std::string_view session_id);
// 1 to 64 ASCII letters, digits, "-", "." or "_", without "..", ending ".png"; else "not a frame
// name".
Result<void> check_frame_name(std::string_view frame);

// The mark of the first turn with that frame in "<id>.json" of the sessions folder; none when the
// file does not read, no turn has the frame or that turn has no mark.
std::optional<StoredMark> find_frame_mark(std::filesystem::path const& sessions_folder,
                                          std::string_view session_id, std::string_view frame);

// Fits a picture into 160 × 90 with its aspect ratio (each side rounded, at least 1).
RgbaFrame fit_thumbnail(RgbaFrame const& picture);

// The stored picture with its mark drawn, as a Base64 JPEG: a thumbnail at quality 40 or the whole
// picture at quality 75.
Result<std::string> session_frame_base64(std::span<std::uint8_t const> bytes,
                                         std::optional<StoredMark> const& mark, std::uint32_t thickness,
                                         bool thumb);

} // namespace korivane
