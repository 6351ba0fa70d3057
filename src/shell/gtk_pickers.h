#pragma once

#include <memory>

#include "platform/pickers.h"

namespace korivane {

// The folder and file dialogs as GtkFileChooserNative (the desktop portal where one runs, GTK's own
// dialog otherwise), shown on the main thread; the asking thread waits for the answer.
std::unique_ptr<Pickers> make_gtk_pickers();

} // namespace korivane
