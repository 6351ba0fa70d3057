/*
 * Checks how a window is turned into places to search: the accessibility framework it counts as,
 * whether it is a shell surface, which windows are its popups and which transient menus belong to
 * it. The tests that need a desktop build their own A11yFixture, change the fake desktop or the
 * fake accessibility tree behind it, and then ask the function through f.desktop(). The changes
 * have to come before the call, since only its return value is compared.
 */
#include <gtest/gtest.h>

#include "locator/a11y_fixture.h"
#include "locator/search_roots.h"

namespace korivane {
namespace {

using testing::A11yFixture;
using testing::app_window;

TEST(SearchRoots, FrameworkFollowsExactToolkitNames)
{
    struct Case {
        std::optional<std::string> toolkit;
        A11yFramework framework;
    };
    // The toolkit name is matched with its case: "Chromium" gives Chrome, while "chromium" falls
    // to Other, as does a window with no toolkit name.
    for (auto const& c : std::vector<Case> { { "GTK", A11yFramework::Eager },
                                             { "Qt", A11yFramework::Eager },
                                             { "Gecko", A11yFramework::Eager },
                                             { "Chromium", A11yFramework::Chrome },
                                             { "chromium", A11yFramework::Other },
                                             { "qt", A11yFramework::Other },
                                             { std::nullopt, A11yFramework::Other } }) {
        // The toolkit goes in through the constructor, so each row needs a fixture of its own.
        A11yFixture f(c.toolkit);
        EXPECT_EQ(detect_framework(f.desktop(), A11yFixture::TARGET), c.framework)
            << c.toolkit.value_or("<none>");
        // Ties the two functions together: is_chromium_window may be true only for the rows where
        // detect_framework says Chrome.
        EXPECT_EQ(is_chromium_window(f.desktop(), A11yFixture::TARGET), c.framework == A11yFramework::Chrome);
    }
    A11yFixture f;
    EXPECT_EQ(detect_framework(f.desktop(), std::nullopt), A11yFramework::Other);
    EXPECT_EQ(to_display_name(A11yFramework::Chrome), "Chrome");
    EXPECT_EQ(to_display_name(A11yFramework::Eager), "Eager");
}

TEST(SearchRoots, WindowWithoutAccessibleTreeIsOther)
{
    A11yFixture f;
    // The window itself stays on the desktop; only the lookup of its element fails. That has to
    // end in Other and an empty list, not in an error.
    f.a11y().fail_element_of_window = true;
    EXPECT_EQ(detect_framework(f.desktop(), A11yFixture::TARGET), A11yFramework::Other);
    EXPECT_TRUE(window_roots(f.desktop(), A11yFixture::TARGET).empty());
}

TEST(SearchRoots, ShellSurfacesAreDesktopDocksAndNotifications)
{
    for (auto type : { WindowType::desktop, WindowType::dock, WindowType::notification }) {
        WindowFacts facts;
        facts.type = type;
        EXPECT_TRUE(is_shell_surface_window(facts));
    }
    for (auto type : { WindowType::normal, WindowType::dialog, WindowType::popup_menu }) {
        WindowFacts facts;
        facts.type = type;
        EXPECT_FALSE(is_shell_surface_window(facts));
    }
}

TEST(SearchRoots, PopupsAreOwnedOrMenuLikeWindowsOfTheSameProcess)
{
    A11yFixture f;
    auto& desktop = f.platform.fake_desktop();
    auto owned = app_window(0x2001, A11yFixture::PID, "Save as");
    owned.owner = A11yFixture::TARGET;
    owned.type = WindowType::dialog;
    desktop.add_window(owned);
    // Owned by 0x2001 and not by the target, so it is found only by following the owners: 0x2002
    // to 0x2001 to the target.
    auto grand = app_window(0x2002, A11yFixture::PID, "Confirm");
    grand.owner = 0x2001;
    desktop.add_window(grand);
    // Has no owner; its menu type together with the shared process is enough.
    auto menu = app_window(0x2003, A11yFixture::PID, "");
    menu.type = WindowType::dropdown_menu;
    desktop.add_window(menu);
    desktop.add_window(app_window(0x2004, A11yFixture::PID, "Second main window"));
    auto other_process = app_window(0x2005, 555, "Other");
    other_process.owner = A11yFixture::TARGET;
    desktop.add_window(other_process);
    auto minimised = app_window(0x2006, A11yFixture::PID, "Minimised");
    minimised.owner = A11yFixture::TARGET;
    minimised.minimized = true;
    desktop.add_window(minimised);
    auto dock = app_window(0x2007, A11yFixture::PID, "Dock");
    dock.type = WindowType::dock;
    desktop.add_window(dock);
    // Has an owner in the same process, but the chain ends at 0x2004 and does not reach the
    // target.
    auto owned_by_other = app_window(0x2008, A11yFixture::PID, "Owned elsewhere");
    owned_by_other.owner = 0x2004;
    desktop.add_window(owned_by_other);

    EXPECT_EQ(list_process_popups(f.desktop(), A11yFixture::TARGET),
              (std::vector<WindowId> { 0x2001, 0x2002, 0x2003 }));
}

TEST(SearchRoots, TargetWithoutProcessHasNoPopups)
{
    A11yFixture f;
    // The menu below has process id 0 as well, so comparing the ids alone would wrongly pair the
    // two windows.
    f.platform.fake_desktop().find_window(A11yFixture::TARGET)->facts.process_id = 0;
    auto menu = app_window(0x2003, 0, "");
    menu.type = WindowType::dropdown_menu;
    f.platform.fake_desktop().add_window(menu);
    EXPECT_TRUE(list_process_popups(f.desktop(), A11yFixture::TARGET).empty());
}

TEST(SearchRoots, TransientRootsAreTheApplicationsShownMenus)
{
    A11yFixture f;
    auto shown = f.a11y().add_transient(A11yFixture::TARGET,
                                        FakeA11y::control("Window", "", testing::bounds(10, 10, 100, 200)));
    auto hidden = FakeA11y::control("Window", "", testing::bounds(10, 10, 100, 200));
    hidden.offscreen = true;
    f.a11y().add_transient(A11yFixture::TARGET, hidden);
    auto roots = transient_roots(f.desktop(), A11yFixture::TARGET);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(f.a11y().index_of(*roots[0]), shown);
    // The shown menu does not add to window_roots, so a caller that wants menus too has to ask
    // transient_roots.
    ASSERT_EQ(window_roots(f.desktop(), A11yFixture::TARGET).size(), 1u);
}

} // namespace
} // namespace korivane
