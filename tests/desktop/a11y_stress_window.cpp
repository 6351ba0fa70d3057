// A GTK3 window that changes itself on command, for the tests that check that accessibility reads
// follow a window through its changes:
//     a11y_stress_window <title> <command fifo> <acknowledgement file>
// It has a header bar with the window buttons and one button of its own, a menu bar, a stack with a
// switcher, a notebook, a field that can become a password field, and a dialog. Each line written to
// the fifo is "<number> <command>"; once the command has been carried out the window writes the
// number to the acknowledgement file once it has drawn itself again. Commands: "stack <0-2>", "tab <0-2>",
// "dialog show", "dialog hide", "password on", "password off", "header". Its menu is opened by a click, as a
// person opens it: a menu that pops up without an input event gets no grab and stays hidden.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace {

struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* header = nullptr;
    GtkWidget* header_button = nullptr;
    GtkWidget* stack = nullptr;
    GtkWidget* notebook = nullptr;
    GtkWidget* secret = nullptr;
    GtkWidget* dialog = nullptr;
    int header_changes = 0;
};

Window g_window;
char const* g_ack_path = nullptr;
std::string g_pending;

void acknowledge(std::string const& number)
{
    std::string const temp = std::string(g_ack_path) + ".tmp";
    if (FILE* file = std::fopen(temp.c_str(), "w")) {
        std::fputs(number.c_str(), file);
        std::fclose(file);
        std::rename(temp.c_str(), g_ack_path);
    }
}

// The acknowledgement goes out once the window has been laid out and drawn after the command, so
// that what the test reads next is the changed window rather than one half-way there.
void acknowledge_after_paint(std::string const& number)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(g_window.window);
    auto* pending = new std::string(number);
    g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* source, gpointer data) {
            auto* text = static_cast<std::string*>(data);
            acknowledge(*text);
            g_signal_handlers_disconnect_by_data(source, data);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags {});
    gtk_widget_queue_draw(g_window.window);
}

void run_command(std::string const& verb, std::string const& argument)
{
    auto& w = g_window;
    if (verb == "stack") {
        gtk_stack_set_visible_child_name(GTK_STACK(w.stack), ("page" + argument).c_str());
    } else if (verb == "tab") {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(w.notebook), std::atoi(argument.c_str()));
    } else if (verb == "dialog" && argument == "show") {
        gtk_widget_show_all(w.dialog);
    } else if (verb == "dialog") {
        gtk_widget_hide(w.dialog);
    } else if (verb == "password") {
        gtk_entry_set_visibility(GTK_ENTRY(w.secret), argument != "on");
    } else if (verb == "header") {
        ++w.header_changes;
        gtk_widget_set_visible(w.header_button, !gtk_widget_get_visible(w.header_button));
        gtk_header_bar_set_subtitle(GTK_HEADER_BAR(w.header),
                                    ("Change " + std::to_string(w.header_changes)).c_str());
    }
}

gboolean on_command(gint fd, GIOCondition, gpointer)
{
    char buffer[256];
    ssize_t const got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return G_SOURCE_CONTINUE;
    g_pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = g_pending.find('\n'); end != std::string::npos; end = g_pending.find('\n')) {
        std::string const line = g_pending.substr(0, end);
        g_pending.erase(0, end + 1);
        auto const first = line.find(' ');
        auto const second = line.find(' ', first + 1);
        if (first == std::string::npos)
            continue;
        std::string const number = line.substr(0, first);
        std::string const verb =
            line.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        std::string const argument = second == std::string::npos ? "" : line.substr(second + 1);
        run_command(verb, argument);
        acknowledge_after_paint(number);
    }
    return G_SOURCE_CONTINUE;
}

GtkWidget* labelled_button(char const* label)
{
    return gtk_button_new_with_label(label);
}

GtkWidget* page_of_buttons()
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    for (char const* label : { "Inform", "Select", "Export" })
        gtk_box_pack_start(GTK_BOX(box), labelled_button(label), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_check_button_new_with_label("Remember"), FALSE, FALSE, 0);
    return box;
}

GtkWidget* page_of_fields()
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "Draft");
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_spin_button_new_with_range(0, 10, 1), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_toggle_button_new_with_label("Bold"), FALSE, FALSE, 0);
    return box;
}

GtkWidget* page_of_rows()
{
    GtkWidget* list = gtk_list_box_new();
    for (char const* label : { "Alpha", "Beta", "Gamma", "Delta", "Epsilon" })
        gtk_container_add(GTK_CONTAINER(list), gtk_label_new(label));
    return list;
}

void build()
{
    auto& w = g_window;
    w.header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(w.header), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(w.header), "menu:minimize,maximize,close");
    w.header_button = labelled_button("Refresh");
    gtk_header_bar_pack_start(GTK_HEADER_BAR(w.header), w.header_button);
    gtk_window_set_titlebar(GTK_WINDOW(w.window), w.header);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(w.window), box);

    GtkWidget* menubar = gtk_menu_bar_new();
    GtkWidget* file_item = gtk_menu_item_new_with_label("File");
    GtkWidget* file_menu = gtk_menu_new();
    for (char const* label : { "New", "Open", "Save As", "Quit" })
        gtk_menu_shell_append(GTK_MENU_SHELL(file_menu), gtk_menu_item_new_with_label(label));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file_item), file_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), file_item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), gtk_menu_item_new_with_label("Help"));
    gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);

    w.stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(w.stack), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_stack_add_titled(GTK_STACK(w.stack), page_of_buttons(), "page0", "Buttons");
    gtk_stack_add_titled(GTK_STACK(w.stack), page_of_fields(), "page1", "Fields");
    gtk_stack_add_titled(GTK_STACK(w.stack), page_of_rows(), "page2", "Rows");
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(w.stack));
    gtk_widget_set_halign(switcher, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), switcher, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), w.stack, FALSE, FALSE, 0);

    w.notebook = gtk_notebook_new();
    for (char const* tab : { "General", "Advanced", "Extra" }) {
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_box_pack_start(GTK_BOX(page), gtk_label_new((std::string(tab) + " settings").c_str()), FALSE,
                           FALSE, 0);
        gtk_box_pack_start(GTK_BOX(page), labelled_button((std::string("Reset ") + tab).c_str()), FALSE,
                           FALSE, 0);
        gtk_notebook_append_page(GTK_NOTEBOOK(w.notebook), page, gtk_label_new(tab));
    }
    gtk_box_pack_start(GTK_BOX(box), w.notebook, TRUE, TRUE, 0);

    w.secret = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(w.secret), "open-sesame");
    atk_object_set_name(gtk_widget_get_accessible(w.secret), "Secret");
    gtk_widget_set_halign(w.secret, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), w.secret, FALSE, FALSE, 0);

    w.dialog = gtk_dialog_new_with_buttons("Korivane stress dialog", GTK_WINDOW(w.window),
                                           GTK_DIALOG_DESTROY_WITH_PARENT, "Apply", 1, "Dismiss", 2, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(w.dialog))),
                      gtk_label_new("Apply the changes?"));
    g_signal_connect(w.dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <title> <command fifo> <acknowledgement file>\n", argv[0]);
        return 2;
    }
    g_ack_path = argv[3];
    gtk_init(&argc, &argv);
    // Open for reading and writing so that the fifo never reports its end while the test is between
    // two commands.
    int const commands = open(argv[2], O_RDWR | O_NONBLOCK);
    if (commands < 0) {
        std::perror("command fifo");
        return 2;
    }

    g_window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(g_window.window), 640, 480);
    gtk_window_move(GTK_WINDOW(g_window.window), 40, 40);
    g_signal_connect(g_window.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    build();
    gtk_window_set_title(GTK_WINDOW(g_window.window), argv[1]);
    g_unix_fd_add(commands, G_IO_IN, on_command, nullptr);
    gtk_widget_show_all(g_window.window);
    gtk_main();
    return 0;
}
