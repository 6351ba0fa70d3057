/*
 * Finds a scalable font through fontconfig, opens it with FreeType and draws single characters in
 * antialiased white on a picture. load_caption_font walks the family list, asks family_file for a
 * path and wraps the opened face in a CaptionFont; caption_font keeps the first result. Measuring
 * and drawing use unscaled outlines and the caller supplies the scale, so no pixel size is set on
 * the face. Both take the face's mutex, and draw_glyph hands its picture to FreeType, which calls
 * blend_white_spans back with the covered runs.
 */
#include "history/caption_font.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include "util/log.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::session_export" };

struct FcConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FcObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FcFontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// The file of the family's first face, as fontconfig lists it.
std::optional<std::string> family_file(FcConfig* config, std::string_view family)
{
    std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
    std::string const name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()));
    std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr));
    // FcFontList returns only fonts that carry this family and substitutes none, so a missing
    // family gives an empty set and the caller tries the next one.
    std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontList(config, pattern.get(), objects.get()));
    if (!fonts)
        return std::nullopt;
    std::optional<std::string> found;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
        std::string const path(reinterpret_cast<char const*>(file));
        // load_caption_font opens face 0, so a file listed with index 0 wins over an earlier one
        // listed for another face.
        if (index == 0)
            return path;
        if (!found)
            found = path;
    }
    return found;
}

void blend_white_spans(int y, int count, FT_Span const* spans, void* user);

struct RenderTarget {
    RgbaFrame* picture = nullptr;
};

} // namespace

struct CaptionFont::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string file_name;
    // FreeType faces are not safe to share between threads.
    mutable std::mutex mutex;

    // The face goes first, because FT_Done_FreeType also destroys the faces of its library. Either
    // may be null when loading failed partway.
    ~Impl()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }

    // Takes no lock itself: advance_units and draw_glyph already hold the mutex, which is not
    // recursive.
    FT_UInt glyph_of(char32_t c) const { return FT_Get_Char_Index(face, c); }
};

namespace {

void blend_white_spans(int y, int count, FT_Span const* spans, void* user)
{
    auto& picture = *static_cast<RenderTarget*>(user)->picture;
    // Raster rows grow upward; the outline was placed so that picture row = −y − 1.
    long const row = -static_cast<long>(y) - 1;
    if (row < 0 || row >= static_cast<long>(picture.height))
        return;
    for (int i = 0; i < count; ++i) {
        float const c = std::min(spans[i].coverage / 255.0f, 1.0f);
        if (c <= 0.01f)
            continue;
        long const first = std::max<long>(spans[i].x, 0);
        long const last = std::min<long>(spans[i].x + static_cast<long>(spans[i].len), picture.width);
        for (long x = first; x < last; ++x) {
            auto* p = &picture.pixels[picture.offset_of(static_cast<std::uint32_t>(x),
                                                        static_cast<std::uint32_t>(row))];
            for (int k = 0; k < 3; ++k) {
                // Coverage 128 over a channel of 100 gives c = 0.502 and v = 177.8, stored as 177.
                float const v = p[k] * (1.0f - c) + 255.0f * c;
                p[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
}

} // namespace

CaptionFont::CaptionFont(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CaptionFont::~CaptionFont() = default;

std::string const& CaptionFont::file_name() const
{
    return m_impl->file_name;
}

// Read without the mutex: the face gets this value when it opens, and the glyph calls here do not
// change it.
float CaptionFont::ascender() const
{
    return static_cast<float>(m_impl->face->ascender);
}

float CaptionFont::descender() const
{
    return static_cast<float>(m_impl->face->descender);
}

float CaptionFont::advance_units(char32_t c) const
{
    std::scoped_lock lock(m_impl->mutex);
    FT_Fixed advance = 0;
    // Without scaling, FreeType reports the advance in font units rather than 16.16 pixels.
    if (FT_Get_Advance(m_impl->face, m_impl->glyph_of(c), FT_LOAD_NO_SCALE, &advance) != 0)
        return 0.0f;
    return static_cast<float>(advance);
}

void CaptionFont::draw_glyph(RgbaFrame& picture, char32_t c, float scale, float x, float baseline) const
{
    std::scoped_lock lock(m_impl->mutex);
    FT_Face const face = m_impl->face;
    if (FT_Load_Glyph(face, m_impl->glyph_of(c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0)
        return;
    FT_Outline outline {};
    // The outline is copied because the transforms below would otherwise alter the one held in the
    // face's glyph slot.
    if (FT_Outline_New(m_impl->library, face->glyph->outline.n_points, face->glyph->outline.n_contours,
                       &outline) != 0)
        return;
    FT_Outline_Copy(&face->glyph->outline, &outline);
    // Font units to 26.6 pixels, then the origin to the pen position with the picture's rows turned
    // upward (row r of the picture is raster row −r − 1).
    auto const fixed_scale = static_cast<FT_Fixed>(std::lround(scale * 64.0f * 65536.0f));
    // A scale of 0.01 gives 0.64 in 16.16 form, stored as 41943, so 1000 font units become 640,
    // which is 10 pixels.
    FT_Matrix const matrix { fixed_scale, 0, 0, fixed_scale };
    FT_Outline_Transform(&outline, &matrix);
    // With baseline 20 the origin moves to y = -20, so a point 10 pixels above it lands at -10,
    // the top edge of picture row 10.
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround(x * 64.0f)),
                         static_cast<FT_Pos>(std::lround(-baseline * 64.0f)));

    RenderTarget target { &picture };
    FT_Raster_Params params {};
    // The direct flag sends spans to the callback instead of filling a bitmap. The clip box is in
    // raster rows, so the picture spans -height to 0.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &blend_white_spans;
    params.user = &target;
    params.clip_box = { 0, -static_cast<FT_Pos>(picture.height), static_cast<FT_Pos>(picture.width), 0 };
    FT_Outline_Render(m_impl->library, &outline, &params);
    FT_Outline_Done(m_impl->library, &outline);
}

std::shared_ptr<CaptionFont const> load_caption_font(std::optional<std::filesystem::path> fontconfig_file)
{
    std::unique_ptr<FcConfig, FcConfigDeleter> own_config;
    FcConfig* config = nullptr;
    if (fontconfig_file) {
        own_config.reset(FcConfigCreate());
        FcConfigParseAndLoad(own_config.get(), reinterpret_cast<FcChar8 const*>(fontconfig_file->c_str()),
                             FcFalse);
        // Scans the font directories that the parsed file named, so it must follow the parse and
        // come before the first listing.
        FcConfigBuildFonts(own_config.get());
        config = own_config.get();
    }
    for (auto const family : CAPTION_FONT_FAMILIES) {
        auto const file = family_file(config, family);
        if (!file)
            continue;
        // A candidate that fails is freed by Impl's destructor at the continue, along with
        // whatever it had opened.
        auto impl = std::make_unique<CaptionFont::Impl>();
        if (FT_Init_FreeType(&impl->library) != 0)
            continue;
        if (FT_New_Face(impl->library, file->c_str(), 0, &impl->face) != 0 || !FT_IS_SCALABLE(impl->face)) {
            continue;
        }
        impl->file_name = std::filesystem::path(*file).filename().string();
        LOG.debug("[export] caption font: {}", impl->file_name);
        return std::make_shared<CaptionFont const>(std::move(impl));
    }
    LOG.warn("[export] no usable caption font found \xE2\x80\x94 captions will be skipped");
    return nullptr;
}

std::shared_ptr<CaptionFont const> caption_font()
{
    // A static local is initialised once even when threads race here. A failed load is kept as
    // null, so a font installed later is not picked up by this process.
    static std::shared_ptr<CaptionFont const> const font = load_caption_font();
    return font;
}

} // namespace korivane
