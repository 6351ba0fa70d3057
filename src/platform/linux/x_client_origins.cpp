/*
 * Maps a window's corner to root coordinates over the calling thread's own X connection, giving no
 * point on failure.
 */
#include "platform/linux/x_client_origins.h"

#include "platform/linux/x_connection.h"

namespace korivane {

std::optional<Point> XClientOrigins::client_origin(WindowId window)
{
    auto connection = x11::Connection::for_this_thread();
    if (!connection || window == 0)
        return std::nullopt;
    auto& x = **connection;
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    x11::ErrorTrap trap(x.display());
    // This call waits for the server's reply, so caught() already sees a destroyed window's error
    // without sync().
    if (!XTranslateCoordinates(x.display(), static_cast<Window>(window), x.root(), 0, 0, &root_x, &root_y,
                               &child) ||
        trap.caught())
        return std::nullopt;
    return Point { root_x, root_y };
}

} // namespace korivane
