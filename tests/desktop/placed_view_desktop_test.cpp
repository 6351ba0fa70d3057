// What the overlay's window paints for each frame its web view hands over, with the web view replaced
// by a view of our own whose frames we choose: a frame that names its update in its tag pixels, one
// redrawn cut at a smaller size, one that names nothing or an older update. The window is offscreen
// and drawn onto a picture of our own, so every case is exact and does not depend on timing.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop_probe.h"
#include "shell/frame_tag.h"
#include "shell/placed_view.h"

namespace {

using namespace korivane;
using desktop_probe::spin_until;

constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 400;
// The bottom rows of an update's area hold its caption.
constexpr int CAPTION_ROWS = 20;
// Each case runs in a fraction of a second: the view's check that frames still come stays out of the
// cases unless one asks for it, however slowly a loaded machine runs them.
constexpr std::chrono::milliseconds NO_FRAME_CHECK = std::chrono::hours(1);

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour RED { 255, 0, 0 };
constexpr Colour GREEN { 0, 255, 0 };
constexpr Colour BLUE { 0, 0, 255 };
constexpr Colour WHITE { 255, 255, 255 };

// What the stand-in web view hands over next: a frame drawn for an update of that area and serial
// (none: a page that has not named its frames yet), a mark of `colour` near its top left and the
// caption along the area's bottom, drawn at the view's size as the web view does, so a view smaller
// than the area cuts it.
struct Frame {
    std::optional<std::uint32_t> serial;
    int area_height = 0;
    Colour colour = RED;
};

class PlacedViewFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
            << "these tests need an X display (scripts/with-desktop)";
    }

    void SetUp() override
    {
        m_window = gtk_offscreen_window_new();
        gtk_widget_set_size_request(m_window, WINDOW_WIDTH, WINDOW_HEIGHT);
        m_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
        m_view = gtk_drawing_area_new();
        gtk_fixed_put(GTK_FIXED(m_fixed), m_view, 0, 0);
        gtk_widget_set_size_request(m_view, WINDOW_WIDTH, WINDOW_HEIGHT);
        m_placed.emplace(m_window, GTK_FIXED(m_fixed), m_view, NO_FRAME_CHECK);
        g_signal_connect(m_view, "draw", G_CALLBACK(&PlacedViewFrames::draw_frame), this);
        gtk_widget_show_all(m_window);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(m_window) == WINDOW_WIDTH; }));
    }

    void TearDown() override
    {
        m_placed.reset();
        gtk_widget_destroy(m_window);
    }

    // Puts the view over `area` for update `serial` and lets the toolkit give it its new size.
    void place(GdkRectangle const& area, std::uint32_t serial)
    {
        m_placed->place(Rect { area.x, area.y, static_cast<std::uint32_t>(area.width),
                               static_cast<std::uint32_t>(area.height) },
                        serial);
        settle();
    }

    int view_width() const { return gtk_widget_get_allocated_width(m_view); }
    int view_height() const { return gtk_widget_get_allocated_height(m_view); }

    // The view changes its size once no frame has come for `wait` while an update waits.
    void check_frames_after(std::chrono::milliseconds wait)
    {
        m_placed.reset();
        m_placed.emplace(m_window, GTK_FIXED(m_fixed), m_view, wait);
    }

    // Gives the view another size than the one asked for, as the web view has for a moment.
    void resize_view(int width, int height)
    {
        gtk_widget_set_size_request(m_view, width, height);
        settle();
        ASSERT_EQ(gtk_widget_get_allocated_height(m_view), height);
    }

    // The toolkit lays the window out again now, as it does before it paints.
    void settle()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        gtk_container_check_resize(GTK_CONTAINER(m_window));
    }

    // The window painted once, as it is shown, with `frame` the view's current one.
    void paint(Frame const& frame)
    {
        m_frame = frame;
        settle();
        m_picture.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WINDOW_WIDTH, WINDOW_HEIGHT));
        cairo_t* cr = cairo_create(m_picture.get());
        gtk_widget_draw(m_window, cr);
        cairo_destroy(cr);
        cairo_surface_flush(m_picture.get());
    }

    // The colour of the picture at (x, y), opaque pixels only; none where it is see-through.
    std::optional<Colour> at(int x, int y) const
    {
        auto const* data = cairo_image_surface_get_data(m_picture.get());
        int const stride = cairo_image_surface_get_stride(m_picture.get());
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
        if ((pixel >> 24) != 255)
            return std::nullopt;
        return Colour { static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                        static_cast<std::uint8_t>(pixel) };
    }

    // The caption of an update whose area ends at `bottom` is whole: its first and last rows.
    bool caption_whole(int left, int bottom) const
    {
        return at(left + 50, bottom - CAPTION_ROWS) == WHITE && at(left + 50, bottom - 1) == WHITE;
    }

    // The mark of a frame painted for an area at (left, top).
    std::optional<Colour> mark(int left, int top) const { return at(left + 25, top + 25); }

private:
    static gboolean draw_frame(GtkWidget* view, cairo_t* cr, gpointer self)
    {
        auto const& frame = static_cast<PlacedViewFrames*>(self)->m_frame;
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(view),
                        gtk_widget_get_allocated_height(view));
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (frame.serial) {
            // Two bits a pixel in the opacity (1 to 4 of 255) of twelve black pixels, first bits first.
            for (int i = 0; i < FRAME_TAG_PIXELS; ++i) {
                auto const bits = (*frame.serial >> (2 * (FRAME_TAG_PIXELS - 1 - i))) & 3u;
                cairo_set_source_rgba(cr, 0, 0, 0, (1.0 + bits) / 255.0);
                cairo_rectangle(cr, i, 0, 1, 1);
                cairo_fill(cr);
            }
        }
        cairo_set_source_rgb(cr, frame.colour[0] / 255.0, frame.colour[1] / 255.0, frame.colour[2] / 255.0);
        cairo_rectangle(cr, 20, 20, 10, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 0, frame.area_height - CAPTION_ROWS, 200, CAPTION_ROWS);
        cairo_fill(cr);
        cairo_restore(cr);
        return TRUE;
    }

    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };

    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    GtkWidget* m_view = nullptr;
    std::optional<PlacedView> m_placed;
    Frame m_frame;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> m_picture;
};

// A target moving down towards the window's bottom edge, its caption at the bottom: each update's
// area reaches from the mark down to 10 px above the window's bottom, so each is shorter than the one
// before, and the view cannot stand over the next one at the size it keeps for the frames still to
// come. The page draws for an update only after the next ones have been placed: its frame is shown
// whole at its own place all the same, and so is the next one.
TEST_F(PlacedViewFrames, TheFrameOfAnUpdateThatOthersHaveFollowedIsShownWholeAtItsPlace)
{
    GdkRectangle const places[] = {
        { 100, 100, 200, 290 }, { 100, 120, 200, 270 }, { 100, 140, 200, 250 }, { 100, 160, 200, 230 }
    };
    place(places[0], 1);
    paint({ 1, places[0].height, RED });
    ASSERT_EQ(mark(places[0].x, places[0].y), RED);
    place(places[1], 2);
    place(places[2], 3);

    paint({ 2, places[1].height, GREEN });
    EXPECT_EQ(mark(places[1].x, places[1].y), GREEN) << "the frame before the drag stayed";
    EXPECT_TRUE(caption_whole(places[1].x, 390));
    EXPECT_EQ(mark(places[0].x, places[0].y), std::nullopt);

    place(places[3], 4);
    paint({ 3, places[2].height, BLUE });
    EXPECT_EQ(mark(places[2].x, places[2].y), BLUE);
    EXPECT_TRUE(caption_whole(places[2].x, 390));
    paint({ 4, places[3].height, RED });
    EXPECT_EQ(mark(places[3].x, places[3].y), RED);
    EXPECT_TRUE(caption_whole(places[3].x, 390));
}

// The next update is lower, near the window's bottom, and until the page has drawn for it the web
// view draws the last update again (the pointer's next pulse): that frame still holds its whole
// drawing and is shown, caption and all, where it belongs.
TEST_F(PlacedViewFrames, AFrameDrawnAgainAfterALowerUpdateIsShownWholeAtTheWindowsEdge)
{
    GdkRectangle const first { 100, 100, 200, 290 };
    GdkRectangle const lower { 100, 130, 200, 260 };
    place(first, 1);
    paint({ 1, first.height, RED });
    ASSERT_TRUE(caption_whole(first.x, 390));

    place(lower, 2);
    paint({ 1, first.height, GREEN });
    EXPECT_EQ(mark(first.x, first.y), GREEN) << "the update's next frame was not shown";
    EXPECT_TRUE(caption_whole(first.x, 390));

    paint({ 2, lower.height, BLUE });
    EXPECT_EQ(mark(lower.x, lower.y), BLUE);
    EXPECT_TRUE(caption_whole(lower.x, 390));
    EXPECT_EQ(mark(first.x, first.y), std::nullopt) << "the last frame stayed beside the new one";
}

// The next update is taller (its target moved up), and the web view hands over a frame drawn for it
// before the view has taken the larger size, cut: the window goes on showing the last whole frame
// until the frame for the update comes whole.
TEST_F(PlacedViewFrames, AFrameCutForItsUpdateLeavesTheWholeFrameOnTheScreen)
{
    GdkRectangle const first { 100, 200, 200, 190 };
    GdkRectangle const taller { 100, 100, 200, 290 };
    place(first, 1);
    paint({ 1, first.height, RED });
    ASSERT_TRUE(caption_whole(first.x, 390));

    place(taller, 2);
    // The web view draws at its allocation, which takes the size asked for only a moment later.
    resize_view(taller.width, first.height);
    paint({ 2, taller.height, GREEN });
    EXPECT_EQ(mark(first.x, first.y), RED) << "a frame cut by the smaller view was shown";
    EXPECT_TRUE(caption_whole(first.x, 390));
    EXPECT_EQ(mark(taller.x, taller.y), std::nullopt);

    resize_view(taller.width, taller.height);
    paint({ 2, taller.height, BLUE });
    EXPECT_EQ(mark(taller.x, taller.y), BLUE);
    EXPECT_TRUE(caption_whole(taller.x, 390));
}

// Frames that cannot be trusted, whatever they hold, leave the last trusted frame on the screen at its
// place: never nothing, never the frame of another update.
TEST_F(PlacedViewFrames, AFrameThatNamesNoUpdateOrAnEarlierOneLeavesTheLastFrameOnTheScreen)
{
    GdkRectangle const area { 60, 50, 200, 200 };
    place({ 0, 0, 200, 200 }, 7);
    paint({ 7, 200, RED });
    place(area, 8);
    paint({ 8, area.height, GREEN });
    ASSERT_EQ(mark(area.x, area.y), GREEN);

    struct Case {
        char const* what;
        Frame frame;
    };
    for (auto const& [what, frame] : { Case { "a frame that names nothing", { std::nullopt, 200, BLUE } },
                                       Case { "a frame for the update before", { 7, 200, BLUE } },
                                       Case { "a frame for an update never placed", { 9, 200, BLUE } } }) {
        SCOPED_TRACE(what);
        paint(frame);
        EXPECT_EQ(mark(area.x, area.y), GREEN);
        EXPECT_TRUE(caption_whole(area.x, area.y + area.height));
        EXPECT_EQ(mark(0, 0), std::nullopt);
    }
}

// While the view rests over its update, frames are painted straight from the view and the copy is
// not read again for each. When the view then moves, what stands on the screen until the page draws
// for the new place is the last frame painted, not an earlier frame of the same update.
TEST_F(PlacedViewFrames, WhileThePageDrawsForANewPlaceTheLastFramePaintedStays)
{
    GdkRectangle const area { 100, 80, 200, 200 };
    place(area, 3);
    for (auto const colour : { RED, GREEN, BLUE }) {
        paint({ 3, area.height, colour });
        ASSERT_EQ(mark(area.x, area.y), colour);
    }
    place({ 100, 120, 200, 200 }, 4);
    paint({ std::nullopt, 200, WHITE });
    EXPECT_EQ(mark(area.x, area.y), BLUE) << "an earlier frame came back";
    EXPECT_TRUE(caption_whole(area.x, area.y + area.height));
}

// Far more updates than the page draws in time: each frame that names one of them, however many came
// after it, is shown at that update's place; the screen never shows nothing meanwhile.
TEST_F(PlacedViewFrames, EveryFrameOfABurstOfUpdatesIsShownAtItsPlace)
{
    place({ 0, 0, 200, 200 }, 1);
    paint({ 1, 200, RED });
    for (std::uint32_t serial = 2; serial <= 101; ++serial)
        place({ static_cast<int>(serial), 100, 200, 200 }, serial);
    paint({ std::nullopt, 200, WHITE });
    EXPECT_EQ(mark(0, 0), RED);
    paint({ 40, 200, GREEN });
    EXPECT_EQ(mark(40, 100), GREEN);
    paint({ 101, 200, BLUE });
    EXPECT_EQ(mark(101, 100), BLUE);
    EXPECT_EQ(mark(40, 100), std::nullopt);
}

// A target moving down step by step, the page drawing each step before the next comes: every change
// of the view's size makes the web view lay the page out and draw it all again, so the view keeps
// its size while the steps follow one another, and fits the last place once it has stood a moment.
TEST_F(PlacedViewFrames, WhileATargetMovesTheViewKeepsItsSizeAndFitsWhereItStops)
{
    GdkRectangle place_of { 100, 100, 200, 290 };
    place(place_of, 1);
    paint({ 1, place_of.height, RED });
    int resizes = 0;
    int height = view_height();
    for (std::uint32_t serial = 2; serial <= 10; ++serial) {
        place_of.y += 10;
        place_of.height -= 10;
        place(place_of, serial);
        paint({ serial, place_of.height, serial % 2 ? RED : GREEN });
        ASSERT_EQ(mark(place_of.x, place_of.y), serial % 2 ? RED : GREEN);
        ASSERT_TRUE(caption_whole(place_of.x, 390));
        // The main loop runs on until the next step comes.
        settle();
        resizes += view_height() != height ? 1 : 0;
        height = view_height();
    }
    // A loaded machine may hold one step long enough for the view to fit it.
    EXPECT_LE(resizes, 2) << "the view changed its size at " << resizes << " of 9 steps";
    bool const fitted = spin_until([&] {
        settle();
        return view_height() == place_of.height;
    });
    EXPECT_TRUE(fitted) << "the view kept " << view_height() << " px once the target stopped";
    paint({ 10, place_of.height, BLUE });
    EXPECT_EQ(mark(place_of.x, place_of.y), BLUE);
    EXPECT_TRUE(caption_whole(place_of.x, 390));
}

// The page's web process draws into buffers that the web view does not know (one that has just
// started may send the first ones before the web view listens for them): whatever the page draws, the
// view hands over no frame that names an update until its size changes. Once none has come for a
// while, the view changes its size; the update's frame then drawn is shown, and the view fits the
// update again.
TEST_F(PlacedViewFrames, AViewThatHandsOverNoFrameChangesItsSizeUntilTheUpdatesFrameComes)
{
    using namespace std::chrono_literals;
    check_frames_after(50ms);
    GdkRectangle const area { 60, 50, 200, 200 };
    place(area, 1);
    ASSERT_EQ(view_width(), area.width);
    ASSERT_EQ(view_height(), area.height);
    bool const resized = spin_until(
        [&] {
            paint({ std::nullopt, area.height, RED });
            return view_width() != area.width || view_height() != area.height;
        },
        10s);
    ASSERT_TRUE(resized) << "the view kept its size while no frame came";

    paint({ 1, area.height, GREEN });
    EXPECT_EQ(mark(area.x, area.y), GREEN);
    EXPECT_TRUE(caption_whole(area.x, area.y + area.height));
    EXPECT_TRUE(spin_until([&] {
        settle();
        return view_width() == area.width && view_height() == area.height;
    })) << "the view kept "
        << view_width() << "×" << view_height() << " px once the frame had come";
}

// While the page goes on drawing for the update on the screen (the pointer pulses) and the next one
// waits, frames still come: the view keeps its size, which it would pay for with a frame.
TEST_F(PlacedViewFrames, FramesForTheUpdateOnTheScreenKeepTheViewsSizeWhileTheNextWaits)
{
    using namespace std::chrono_literals;
    check_frames_after(50ms);
    GdkRectangle const first { 60, 50, 200, 200 };
    GdkRectangle const next { 70, 50, 200, 200 };
    place(first, 1);
    paint({ 1, first.height, RED });
    place(next, 2);
    int const width = view_width();
    int const height = view_height();
    auto const until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
        paint({ 1, first.height, GREEN });
        ASSERT_EQ(view_width(), width) << "the view changed its size while frames came";
        ASSERT_EQ(view_height(), height) << "the view changed its size while frames came";
    }
    paint({ 2, next.height, BLUE });
    EXPECT_EQ(mark(next.x, next.y), BLUE);
}

} // namespace
