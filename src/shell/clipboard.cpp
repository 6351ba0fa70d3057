/*
 * Puts text on the desktop clipboard through GTK, or returns an error when there is no display or
 * clipboard.
 */
#include "shell/clipboard.h"

#include <gtk/gtk.h>

namespace korivane {

Result<void> set_clipboard_text(std::string_view text)
{
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard =
        display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    // GTK takes the length as a gint, so longer text is refused before the cast below.
    if (!clipboard || text.size() > static_cast<std::size_t>(G_MAXINT))
        return fail("Unknown error while interacting with the clipboard: Could not place the specified text "
                    "to the clipboard");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

} // namespace korivane
