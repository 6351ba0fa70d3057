/*
 * Checks three steps that lead from Linux desktop entries to an application's name: parsing the
 * text of one entry, working out the folders to search, and matching a window to a loaded entry.
 * The first two are checked on literal strings alone. The catalog test writes small entries into a
 * user folder and a system folder, loads both in order of precedence, and then asks for names by
 * window class, instance name and executable path. Several of those entries are decoys that share
 * a program with another one, so a wrong precedence or filter shows up as a wrong name.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/desktop_entries.h"
#include "support/temp_dir.h"

namespace korivane {
namespace {

// Writes a file under a folder, making the folders on its way.
void write_file(std::filesystem::path const& dir, std::filesystem::path const& relative,
                std::string_view text)
{
    // Folders are made first because an output stream does not create them. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before a catalog
    // is loaded from the folder.
    auto const file = dir / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(DesktopEntries, ParsesTheDesktopEntryGroup)
{
    // An empty entry_name means that the whole text must be refused; the fields after it are then
    // not compared.
    struct Case {
        char const* name;
        std::string_view text;
        std::optional<std::string> entry_name;
        std::string program;
        std::string wm_class;
        bool no_display = false;
    };
    // Spaces around the equals sign and at the end of a value are dropped, so "Name = Calculator "
    // gives "Calculator", and the escape \s becomes a space. For the program, a leading env and
    // its assignments are skipped, quotes are removed and arguments are cut, which turns the third
    // Exec into "/opt/my tool/run". An entry with NoDisplay is still returned with its flag set,
    // while one with Hidden gives nothing.
    for (auto const& c : std::vector<Case> {
             { "plain", "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n",
               "XTerm", "xterm", "XTerm" },
             { "other groups and localised names are passed over",
               "# comment\n[Desktop Entry]\nName[de]=Rechner\nName = Calculator \nType=Application\n"
               "Exec=/usr/bin/gnome-calculator %U\n[Desktop Action new]\nName=New Window\nExec=other\n",
               "Calculator", "/usr/bin/gnome-calculator", "" },
             { "env prefix and quotes",
               "[Desktop Entry]\nType=Application\nName=Tool\\sBox\nExec=env LANG=C GDK_BACKEND=x11 "
               "\"/opt/my "
               "tool/run\" --x\n",
               "Tool Box", "/opt/my tool/run", "" },
             { "hidden from menus",
               "[Desktop Entry]\nType=Application\nName=Helper\nExec=helper\nNoDisplay=true\n", "Helper",
               "helper", "", true },
             { "deleted", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", std::nullopt, "",
               "" },
             { "a link, not an application", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://x\n",
               std::nullopt, "", "" },
             { "no name", "[Desktop Entry]\nType=Application\nExec=x\n", std::nullopt, "", "" },
             { "keys outside the group", "Type=Application\nName=Loose\n", std::nullopt, "", "" } }) {
        auto const entry = parse_desktop_entry(c.text);
        // Fatal, so that past the check below both optionals are known to hold a value and can be
        // read.
        ASSERT_EQ(entry.has_value(), c.entry_name.has_value()) << c.name;
        if (!entry)
            continue;
        EXPECT_EQ(entry->name, *c.entry_name) << c.name;
        EXPECT_EQ(entry->exec_program, c.program) << c.name;
        EXPECT_EQ(entry->startup_wm_class, c.wm_class) << c.name;
        EXPECT_EQ(entry->no_display, c.no_display) << c.name;
    }
}

TEST(DesktopEntries, FolderOrderFollowsTheBaseDirectoryRules)
{
    using Paths = std::vector<std::filesystem::path>;
    // The data home comes before the system list, the list keeps its own order, and each folder
    // gets "applications" appended.
    EXPECT_EQ(application_entry_dirs("/home/u/data", "/home/u", "/a:/b"),
              (Paths { "/home/u/data/applications", "/a/applications", "/b/applications" }));
    // With both variables unset, the defaults apply: .local/share under the home folder, then the
    // two /usr folders.
    EXPECT_EQ(application_entry_dirs(nullptr, "/home/u", nullptr),
              (Paths { "/home/u/.local/share/applications", "/usr/local/share/applications",
                       "/usr/share/applications" }));
    // Relative paths are dropped, and so is the empty piece after the last colon. With no home
    // folder there is no default for the data home either, which leaves just /c/applications.
    EXPECT_EQ(application_entry_dirs("relative", nullptr, "relative:/c:"), (Paths { "/c/applications" }));
}

TEST(DesktopEntries, CatalogFindsTheWindowsApplication)
{
    test::TempDir user;
    test::TempDir system;
    write_file(system.path(), "xterm.desktop",
               "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n");
    write_file(system.path(), "uxterm.desktop",
               "[Desktop Entry]\nType=Application\nName=UXTerm\nExec=uxterm\nStartupWMClass=UXTerm\n");
    write_file(system.path(), "libreoffice-calc.desktop",
               "[Desktop Entry]\nType=Application\nName=LibreOffice Calc\n"
               "Exec=libreoffice --calc %U\nStartupWMClass=libreoffice-calc\n");
    // Has the same path below its folder as the user's editor entry, subfolder included, and that
    // is what lets the user's entry replace it.
    write_file(system.path(), "kde/editor.desktop",
               "[Desktop Entry]\nType=Application\nName=System Editor\nExec=/usr/bin/kate\n");
    // Also runs kate, so it would compete for the Kate window below if entries with NoDisplay
    // could supply a name.
    write_file(system.path(), "helper.desktop",
               "[Desktop Entry]\nType=Application\nName=Kate Helper\nExec=kate --helper\nNoDisplay=true\n");
    // A complete entry on its own: the Gone window would be called "Gone App" if the user's file
    // did not mask it.
    write_file(system.path(), "gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone App\nExec=gone\n");
    // Holds a valid entry that runs gone, but its extension is not .desktop. If it were loaded,
    // the Gone window would find this name.
    write_file(system.path(), "notes.txt",
               "[Desktop Entry]\nType=Application\nName=Not an entry\nExec=gone\n");
    // The user's own entries hide the system's entries of the same name.
    write_file(user.path(), "kde/editor.desktop",
               "[Desktop Entry]\nType=Application\nName=My Editor\nExec=kate\n");
    // Parsing this text gives no entry, yet the file must still hide the system's one, so masking
    // goes by file and not by parse result.
    write_file(user.path(), "gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone App\nHidden=true\n");

    // The order of the list is the precedence. The last folder does not exist and must not spoil
    // the load of the others.
    auto const catalog =
        DesktopEntryCatalog::load({ user.path(), system.path(), "/nonexistent/applications" });
    struct Case {
        std::string_view class_name;
        std::string_view instance_name;
        std::string exe_path;
        std::optional<std::string> expected;
    };
    // The lowercase class "xterm" still finds XTerm, and an instance name alone is enough for
    // LibreOffice Calc. That application's executable, soffice.bin, appears in no entry, so its
    // class has to settle the match. The editor entry has no StartupWMClass, so the Kate window is
    // tied to it through its program, kate. With all three inputs empty there is no name.
    for (auto const& c :
         std::vector<Case> { { "XTerm", "xterm", "/usr/bin/xterm", "XTerm" },
                             { "xterm", "", "", "XTerm" },
                             { "libreoffice-calc", "libreoffice", "/usr/lib/libreoffice/program/soffice.bin",
                               "LibreOffice Calc" },
                             { "", "libreoffice-calc", "", "LibreOffice Calc" },
                             { "Kate", "kate", "/usr/bin/kate", "My Editor" },
                             { "Gone", "gone", "/usr/bin/gone", std::nullopt },
                             { "Unknown", "unknown", "/usr/bin/unknown", std::nullopt },
                             { "", "", "", std::nullopt } })
        EXPECT_EQ(catalog.find_name(c.class_name, c.instance_name, c.exe_path), c.expected) << c.class_name;
}

} // namespace
} // namespace korivane
