// A small GTK3 window with known controls for the accessibility tests and benchmarks:
//     a11y_test_window <title> <report file>
// Once shown it writes one line per control to the report file: its name and its rectangle on the
// screen ("Save 60 80 52 34"), so that the tests can check the rectangles the accessibility bus
// reports against where the toolkit really drew the controls. On SIGUSR1 it changes itself: the
// notebook shows its second page and the "Note" field becomes a password field; then it writes
// the report file's name with ".changed" appended.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace {

struct Control {
    char const* name;
    GtkWidget* widget;
};

std::vector<Control> g_controls;
char const* g_report_path = nullptr;
GtkWidget* g_notebook = nullptr;
GtkWidget* g_note = nullptr;

gboolean change_on_signal(gpointer)
{
    gtk_notebook_set_current_page(GTK_NOTEBOOK(g_notebook), 1);
    gtk_entry_set_visibility(GTK_ENTRY(g_note), FALSE);
    std::string const changed = std::string(g_report_path) + ".changed";
    if (FILE* file = std::fopen(changed.c_str(), "w"))
        std::fclose(file);
    return G_SOURCE_CONTINUE;
}

void name_for_assistive_technology(GtkWidget* widget, char const* name)
{
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

gboolean write_report(gpointer)
{
    std::string text;
    for (auto const& control : g_controls) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(control.widget, &allocation);
        GdkWindow* window = gtk_widget_get_window(control.widget);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        // Widgets without their own GDK window are allocated relative to the window they draw into.
        if (!gtk_widget_get_has_window(control.widget)) {
            x += allocation.x;
            y += allocation.y;
        }
        text += std::string(control.name) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(allocation.width) + " " + std::to_string(allocation.height) + "\n";
    }
    std::string const temp = std::string(g_report_path) + ".tmp";
    if (FILE* file = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
        std::rename(temp.c_str(), g_report_path);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer)
{
    // Let the window manager place the window and the toolkit lay it out before reporting.
    g_timeout_add(300, write_report, nullptr);
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <title> <report file>\n", argv[0]);
        return 2;
    }
    g_report_path = argv[2];
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 420);
    gtk_window_move(GTK_WINDOW(window), 60, 80);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    GtkWidget* save = gtk_button_new_with_label("Save");
    GtkWidget* open = gtk_button_new_with_label("Open");
    gtk_box_pack_start(GTK_BOX(buttons), save, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), open, FALSE, FALSE, 0);
    // Its label carries an access-key underscore, which the accessible name leaves out.
    GtkWidget* print = gtk_button_new_with_mnemonic("_Print");
    gtk_box_pack_start(GTK_BOX(buttons), print, FALSE, FALSE, 0);

    GtkWidget* wrap = gtk_check_button_new_with_label("Wrap lines");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(wrap), TRUE);
    gtk_box_pack_start(GTK_BOX(box), wrap, FALSE, FALSE, 0);

    GtkWidget* note = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(note), "hello world");
    name_for_assistive_technology(note, "Note");
    gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2-secret");
    name_for_assistive_technology(password, "Password");
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);

    GtkWidget* radios = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), radios, FALSE, FALSE, 0);
    GtkWidget* portrait = gtk_radio_button_new_with_label(nullptr, "Portrait");
    GtkWidget* landscape =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(portrait), "Landscape");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(landscape), TRUE);
    gtk_box_pack_start(GTK_BOX(radios), portrait, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(radios), landscape, FALSE, FALSE, 0);

    GtkWidget* size = gtk_combo_box_text_new();
    for (char const* item : { "Small", "Medium", "Large" })
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(size), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(size), 2);
    gtk_box_pack_start(GTK_BOX(box), size, FALSE, FALSE, 0);

    GtkWidget* notebook = gtk_notebook_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("General settings"),
                             gtk_label_new("General"));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("Advanced settings"),
                             gtk_label_new("Advanced"));
    gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);

    // Controls as wide as the window are left out of element lists, as panes are.
    for (GtkWidget* widget : { wrap, note, password, size })
        gtk_widget_set_halign(widget, GTK_ALIGN_START);

    g_controls = { { "Save", save },   { "Open", open },         { "Wrap", wrap },
                   { "Note", note },   { "Password", password }, { "Size", size },
                   { "Print", print }, { "Portrait", portrait }, { "Landscape", landscape } };
    g_notebook = notebook;
    g_note = note;
    g_unix_signal_add(SIGUSR1, change_on_signal, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
