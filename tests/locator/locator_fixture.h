#pragma once

#include <memory>
#include <span>
#include <vector>

#include "a11y_fixture.h"
#include "capture/frame_encoding.h"
#include "locator/locator_ports.h"
#include "util/clock.h"

namespace korivane::testing {

// The accessibility fixture's window on a white 1000 x 800 monitor with our overlay shown in a
// corner, a scripted recogniser and a hand-driven clock.
class LocatorFixture : public A11yFixture {
public:
    static constexpr Rgba WHITE { 255, 255, 255, 255 };

    LocatorFixture()
    {
        auto& desk = platform.fake_desktop();
        desk.monitors = { { { 0, 0, 1000, 800 }, true, "screen", std::nullopt, 96 } };
        desk.set_screen({ 0, 0, 1000, 800 }, WHITE);
        desk.overlay = FakeOverlay { 0x3a00007, "korivane", { 990, 790, 10, 10 }, { 255, 0, 255, 255 } };
    }

    LocatorPorts ports()
    {
        return { *platform.windows,
                 *platform.displays,
                 *platform.screen_grabber,
                 *platform.overlay_control,
                 *platform.a11y,
                 *platform.ocr_engine,
                 clock,
                 *platform.office,
                 *platform.client_origins };
    }

    FakeOcrEngine& ocr() { return platform.fake_ocr_engine(); }

    // One recognised line of the given words.
    void add_line(std::vector<OcrWord> words) { ocr().lines.push_back(OcrLine { std::move(words) }); }

    // The screen as it is now, as the picture a model would have been sent.
    std::shared_ptr<OcrPicture const> screen_picture()
    {
        return std::make_shared<OcrPicture const>(
            std::make_shared<RgbaFrame const>(platform.fake_desktop().screen));
    }

    ManualClock clock;
};

} // namespace korivane::testing
