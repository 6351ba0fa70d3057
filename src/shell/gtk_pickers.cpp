/*
 * Shows a native folder or file dialog on the GTK main thread while the thread that asked blocks
 * for the result. `pick` makes a one-shot reply pair, posts `show_dialog` with the sending half
 * and waits on the other half. The sender then lives in the dialog's object data until
 * `on_response` sends the path through it. A cancel, a path of the wrong kind and a dialog that
 * ends without a response all come back as an empty optional.
 */
#include "shell/gtk_pickers.h"

#include <string>
#include <system_error>

#include <gtk/gtk.h>

#include "shell/main_thread.h"
#include "util/log.h"
#include "util/runtime.h"

namespace korivane {

namespace {

constexpr log::Target LOG { "korivane_backend_lib::session_export" };

using PickReply = OneShot<std::optional<std::filesystem::path>>;

struct PickRequest {
    bool folder = false;
    // Given without its dot: `json` becomes the pattern `*.json`. Left empty for folders, where no
    // filter is added.
    std::string extension;
    std::optional<std::filesystem::path> start;
};

// What a shown dialog answers to; owned by the dialog (object data), so a dialog that goes away
// without a response still completes the reply (the sender, destroyed unsent, closes it).
struct PendingPick {
    PickReply::Sender reply;
    bool folder = false;
};

constexpr char const* PENDING_KEY = "korivane-pending-pick";

void delete_pending(gpointer data)
{
    std::unique_ptr<PendingPick>(static_cast<PendingPick*>(data));
}

bool is_existing_folder(std::filesystem::path const& path)
{
    // The overload with an error code yields false instead of throwing; an exception would have to
    // unwind through GTK's C frames, since both checks run inside its callbacks.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool is_existing_file(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer)
{
    auto* pending = static_cast<PendingPick*>(g_object_get_data(G_OBJECT(dialog), PENDING_KEY));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            std::filesystem::path path(name);
            g_free(name);
            if (pending->folder ? is_existing_folder(path) : is_existing_file(path))
                chosen = std::move(path);
        }
    }
    pending->reply.send(std::move(chosen));
    // Destroying closes the dialog but leaves the reference that `gtk_file_chooser_native_new`
    // returned. The unref drops it, and the last reference takes the object data along, so
    // `pending` must not be touched afterwards.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
}

void show_dialog(PickRequest const& request, PickReply::Sender reply)
{
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.folder ? "Choose a folder" : "Open a Korivane session", nullptr,
        request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // A start folder that no longer exists is passed over, and the dialog opens at a place of its
    // own choosing.
    if (request.start && is_existing_folder(*request.start))
        gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
    if (!request.folder) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string const name = "Korivane session (." + request.extension + ")";
        std::string const pattern = "*." + request.extension;
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the floating reference
    }
    auto pending = std::make_unique<PendingPick>(PendingPick { std::move(reply), request.folder });
    // Ownership moves to the dialog before the signal is connected and the dialog shown, so
    // `on_response` finds the data whenever it runs.
    g_object_set_data_full(G_OBJECT(dialog), PENDING_KEY, pending.release(), delete_pending);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkPickers final : public Pickers {
public:
    std::optional<std::filesystem::path>
    pick_folder(std::optional<std::filesystem::path> const& start) override
    {
        return pick(PickRequest { true, {}, start });
    }
    std::optional<std::filesystem::path> pick_file(std::string_view extension,
                                                   std::optional<std::filesystem::path> const& start) override
    {
        return pick(PickRequest { false, std::string(extension), start });
    }

private:
    static std::optional<std::filesystem::path> pick(PickRequest request)
    {
        // Waiting on the main thread would wait for itself.
        if (main_thread::is_current()) {
            LOG.warn("[export] a picker was asked for on the main thread; answered as cancelled");
            return std::nullopt;
        }
        auto [reply, result] = PickReply::make();
        // The posted work must be copyable; the sender is not, so it travels behind a shared holder.
        auto sender = std::make_shared<PickReply::Sender>(std::move(reply));
        main_thread::post([request = std::move(request), sender] { show_dialog(request, std::move(*sender)); });
        // The outer optional is empty when the sender went away unsent, the inner one when nothing
        // valid was chosen; the caller sees one empty result for both.
        auto answer = result.wait();
        return answer ? std::move(*answer) : std::nullopt;
    }
};

} // namespace

std::unique_ptr<Pickers> make_gtk_pickers()
{
    return std::make_unique<GtkPickers>();
}

} // namespace korivane
