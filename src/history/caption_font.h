#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gfx/rgba_frame.h"

// The font captions are set in: the first family of a short list that fontconfig finds and
// FreeType opens (face 0). FreeType and fontconfig stay inside the implementation.
namespace korivane {

class CaptionFont {
public:
    ~CaptionFont();
    CaptionFont(CaptionFont const&) = delete;
    CaptionFont& operator=(CaptionFont const&) = delete;

    std::string const& file_name() const;
    // The face's ascender and descender in font units (the descender is negative).
    float ascender() const;
    float descender() const;
    // The character's advance in font units: that of glyph 0 when the font lacks the character, 0
    // when the font records none.
    float advance_units(char32_t c) const;
    // Draws the character's outline scaled by `scale` (pixels per font unit) with its origin at
    // (x, baseline), blending white by coverage; coverage of 0.01 or less is skipped.
    void draw_glyph(RgbaFrame& picture, char32_t c, float scale, float x, float baseline) const;

    struct Impl;
    explicit CaptionFont(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

// The families tried, in order.
inline constexpr std::string_view CAPTION_FONT_FAMILIES[] = { "WenQuanYi Micro Hei", "DejaVu Sans" };

// Looks the families up with fontconfig (its default configuration, or the given configuration
// file) and opens the first that FreeType reads. Logs the choice, or one warning when none works.
std::shared_ptr<CaptionFont const>
load_caption_font(std::optional<std::filesystem::path> fontconfig_file = {});

// The process's caption font, loaded on the first call and kept, present or absent.
std::shared_ptr<CaptionFont const> caption_font();

} // namespace korivane
