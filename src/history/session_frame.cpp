/*
 * Produces the pictures of the history view: a stored picture is decoded, marked, optionally
 * shrunk and returned as the Base64 text of a JPEG. The mark comes from a separate lookup in the
 * session's file, which joins the id to a path as it stands, so the id check belongs before it.
 */
#include "history/session_frame.h"

#include <algorithm>
#include <cmath>

#include "gfx/jpeg.h"
#include "gfx/resample.h"
#include "history/frame_annotation.h"
#include "session/session_files.h"
#include "util/base64.h"

namespace korivane {

namespace {

bool is_hex_or_hyphen(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

Result<void> check_session_id(std::string_view session_id)
{
    // The empty id is tested apart because all_of holds for an empty range.
    if (session_id.empty() || !std::ranges::all_of(session_id, is_hex_or_hyphen))
        return fail("not a session id");
    return {};
}

Result<void> check_frame_name(std::string_view frame)
{
    if (!is_valid_frame_name(frame) || !frame.ends_with(".png"))
        return fail("not a frame name");
    return {};
}

std::optional<StoredMark> find_frame_mark(std::filesystem::path const& sessions_folder,
                                          std::string_view session_id, std::string_view frame)
{
    auto const session = read_session_file(sessions_folder / (std::string(session_id) + ".json"));
    if (!session)
        return std::nullopt;
    // A turn without a frame never equals the name, and the first match ends the search even when
    // its mark is empty.
    for (auto const& turn : session->conversation)
        if (turn.frame == frame)
            return turn.mark;
    return std::nullopt;
}

RgbaFrame fit_thumbnail(RgbaFrame const& picture)
{
    if (picture.width == 0 || picture.height == 0)
        return picture;
    // The tighter side decides: 1000 × 2000 gives min(0.16, 0.045), so 45 × 90. A smaller picture
    // is enlarged.
    double const scale =
        std::min(double { THUMB_WIDTH } / picture.width, double { THUMB_HEIGHT } / picture.height);
    // At 4000 × 10 the height comes to 0.4, which would round to 0 without the lower limit.
    auto const side = [scale](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));
    };
    return resize(picture, side(picture.width), side(picture.height), ResampleFilter::nearest);
}

Result<std::string> session_frame_base64(std::span<std::uint8_t const> bytes,
                                         std::optional<StoredMark> const& mark, std::uint32_t thickness,
                                         bool thumb)
{
    // The mark is drawn at full size first, then shrinks with the picture.
    auto picture = TRY(annotate_stored_frame(bytes, mark, thickness));
    if (thumb)
        picture = fit_thumbnail(picture);
    auto const jpeg = TRY(encode_jpeg_rgb(picture, thumb ? THUMB_JPEG_QUALITY : FULL_JPEG_QUALITY));
    return base64_encode(jpeg);
}

} // namespace korivane
