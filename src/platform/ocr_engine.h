#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "util/result.h"

namespace korivane {

// One word as the recogniser read it, its box in pixels of the picture that was read.
struct OcrWord {
    std::string text;
    Rect box;

    bool operator==(OcrWord const&) const = default;
};

// One recognised line: its words in reading order.
struct OcrLine {
    std::vector<OcrWord> words;

    bool operator==(OcrLine const&) const = default;
};

// Text recognition. Recognisers are named by BCP-47 language tags ("en-US", "zh-Hans", "zh-Hant",
// "ja", "ko"). Blocking and slow (a whole screen takes a few hundred milliseconds): call from a
// worker thread, never from the GTK main thread. Safe from any thread; each thread reads with
// recognisers of its own, which are started once and kept.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;

    // Starts the recogniser for the user's languages and gives its tag; fails when none will start.
    virtual Result<std::string> default_recognizer() = 0;
    // The tags of the installed recognisers, in a fixed order.
    virtual Result<std::vector<std::string>> installed_recognizers() = 0;
    // Makes the recogniser of an installed tag ready; fails with the reason when it will not start.
    virtual Result<void> start_recognizer(std::string_view tag) = 0;
    // The text of the picture as lines of words, read with the recogniser of that tag (started on
    // demand). A picture without text gives no lines.
    virtual Result<std::vector<OcrLine>> recognize(RgbaFrame const& picture, std::string_view tag) = 0;
};

} // namespace korivane
