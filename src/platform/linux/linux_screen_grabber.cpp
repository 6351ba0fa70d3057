#include "platform/linux/linux_screen_grabber.h"

#include <bit>
#include <cstring>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_shm.h"

namespace korivane {

namespace {

using x11::Connection;
using x11::ErrorTrap;

// The position of a colour mask's lowest bit and its width, to scale a channel to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;

    explicit Channel(unsigned long mask)
    {
        if (mask == 0)
            return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
    }
    std::uint8_t read(unsigned long pixel) const
    {
        if (bits == 0)
            return 0;
        auto const value = (pixel >> shift) & ((1ul << bits) - 1);
        if (bits >= 8)
            return static_cast<std::uint8_t>(value >> (bits - 8));
        return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
    }
};

// Four pixels as 32-bit words.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

RgbaFrame to_rgba(XImage& image, std::uint32_t width, std::uint32_t height)
{
    RgbaFrame frame { width, height, std::vector<std::uint8_t>(std::size_t { width } * height * 4) };
    bool const native_bgrx = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 &&
                             image.green_mask == 0xFF00 && image.blue_mask == 0xFF &&
                             (image.byte_order == LSBFirst) == (std::endian::native == std::endian::little);
    if (native_bgrx) {
        // The common case: B, G, R and a padding byte in memory order. Four pixels at a time as 32-bit
        // lanes, which the compiler maps onto the vector unit without needing byte shuffles.
        for (std::uint32_t y = 0; y < height; ++y) {
            auto const* in =
                reinterpret_cast<std::uint8_t const*>(image.data) + std::size_t(y) * image.bytes_per_line;
            auto* out = frame.pixels.data() + std::size_t(y) * width * 4;
            std::uint32_t x = 0;
            for (; x + 4 <= width; x += 4) {
                Lanes p;
                std::memcpy(&p, in + x * 4, sizeof p);
                Lanes const rgba = ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
                std::memcpy(out + x * 4, &rgba, sizeof rgba);
            }
            for (; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, in + x * 4, 4);
                std::uint32_t const rgba =
                    ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
                std::memcpy(out + x * 4, &rgba, 4);
            }
        }
        if constexpr (std::endian::native == std::endian::big) {
            // Stored above as the word 0xAABBGGRR; on a big-endian host its bytes are the other way round.
            for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
                std::swap(frame.pixels[i], frame.pixels[i + 3]);
                std::swap(frame.pixels[i + 1], frame.pixels[i + 2]);
            }
        }
        return frame;
    }

    Channel const red(image.red_mask);
    Channel const green(image.green_mask);
    Channel const blue(image.blue_mask);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const pixel = XGetPixel(&image, static_cast<int>(x), static_cast<int>(y));
            frame.set(x, y, { red.read(pixel), green.read(pixel), blue.read(pixel), 255 });
        }
    return frame;
}

// An image whose pixels live in a shared-memory segment it does not own: the pointer is taken back
// before Xlib frees the image, or Xlib would free the segment's memory.
class ShmImage {
public:
    ShmImage(XImage* image) : m_image(image) {}
    ~ShmImage()
    {
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
    }
    ShmImage(ShmImage const&) = delete;
    ShmImage& operator=(ShmImage const&) = delete;
    XImage* get() const { return m_image; }

private:
    XImage* m_image;
};

std::optional<RgbaFrame> grab_through_shm(Connection& x, Rect const& area)
{
    if (!x.has_shm())
        return std::nullopt;
    auto* visual = DefaultVisual(x.display(), x.screen());
    auto const depth = static_cast<unsigned>(DefaultDepth(x.display(), x.screen()));
    XShmSegmentInfo sizing {};
    ShmImage image(
        XShmCreateImage(x.display(), visual, depth, ZPixmap, nullptr, &sizing, area.width, area.height));
    if (!image.get())
        return std::nullopt;
    auto const bytes = std::size_t(image.get()->bytes_per_line) * area.height;
    auto* segment = x.shm_segment(bytes);
    if (!segment)
        return std::nullopt;
    image.get()->data = segment->info()->shmaddr;
    image.get()->obdata = reinterpret_cast<char*>(segment->info());

    ErrorTrap trap(x.display());
    if (!XShmGetImage(x.display(), x.root(), image.get(), area.x, area.y, AllPlanes) || trap.caught())
        return std::nullopt;
    return to_rgba(*image.get(), area.width, area.height);
}

} // namespace

Result<RgbaFrame> LinuxScreenGrabber::grab(Rect const& area)
{
    auto& x = *TRY(Connection::for_this_thread());
    if (area.width < 1 || area.height < 1)
        return fail("XGetImage failed");
    if (auto frame = grab_through_shm(x, area))
        return std::move(*frame);

    ErrorTrap trap(x.display());
    x11::ImageHandle image(
        XGetImage(x.display(), x.root(), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap));
    if (!image || trap.caught())
        return fail("XGetImage failed");
    return to_rgba(*image, area.width, area.height);
}

} // namespace korivane
