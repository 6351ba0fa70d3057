// What the overlay's window paints for each frame its web view hands over, with the web view replaced
// by a view of our own whose frames we choose: a frame that names its update in its tag pixels, one
// redrawn cut at a smaller size, one that names nothing or an older update. The window is offscreen
// and drawn onto a picture of our own, so every case is exact and does not depend on timing.

#include <array>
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
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need an X display (scripts/with-desktop)";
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
        m_placed.emplace(m_window, GTK_FIXED(m_fixed), m_view);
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
        cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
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

// The next update is lower, near the window's bottom: the view cannot stay as large as before, and
// the web view draws the last frame again cut to the smaller size. The window goes on showing that
// frame whole, caption and all, until the page has drawn for the new place.
TEST_F(PlacedViewFrames, AFrameRedrawnTooSmallForItsUpdateLeavesTheWholeFrameOnTheScreen)
{
    GdkRectangle const first { 100, 100, 200, 300 };
    GdkRectangle const lower { 100, 140, 200, 260 };
    place(first, 1);
    paint({ 1, first.height, RED });
    ASSERT_TRUE(caption_whole(first.x, 400));
    ASSERT_EQ(mark(first.x, first.y), RED);

    place(lower, 2);
    paint({ 1, first.height, RED });
    EXPECT_TRUE(caption_whole(first.x, 400)) << "a frame cut by the smaller view was shown";
    EXPECT_EQ(mark(first.x, first.y), RED);

    paint({ 2, lower.height, GREEN });
    EXPECT_TRUE(caption_whole(lower.x, 400));
    EXPECT_EQ(mark(lower.x, lower.y), GREEN);
    EXPECT_EQ(mark(first.x, first.y), std::nullopt) << "the last frame stayed beside the new one";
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

} // namespace
