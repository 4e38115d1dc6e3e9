// Which window manager runs, told by the name it publishes, and the form our windows take there.

#include "platform/x11/WindowForm.h"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::x11;

TEST(WindowForm, ManagerKnownByTheNameItPublishes) {
    const std::pair<const char*, WindowManagerKind> cases[] = {
        {"KWin", WindowManagerKind::KWin},          {"Mutter", WindowManagerKind::Mutter},
        {"GNOME Shell", WindowManagerKind::Mutter}, {"Mutter (Muffin)", WindowManagerKind::Mutter},
        {"Xfwm4", WindowManagerKind::Xfwm4},        {"Metacity (Marco)", WindowManagerKind::Marco},
        {"Openbox", WindowManagerKind::Openbox},    {"i3", WindowManagerKind::I3},
        {"", WindowManagerKind::Unknown},           {"awesome", WindowManagerKind::Unknown},
    };
    for (auto [name, kind] : cases)
        EXPECT_EQ(windowManagerKind(name), kind) << name;
}

// Managers that paint override-redirect windows above all they manage get managed windows for
// everything that lies below or between applications; the others keep the X order we set.
TEST(WindowForm, BelowOrBetweenApplicationsIsManagedWhereOverrideRedirectPaintsOnTop) {
    const WindowRole between[] = {WindowRole::BelowApplications, WindowRole::OverDesktop,
                                  WindowRole::AboveWindow, WindowRole::BelowWindow};
    for (WindowManagerKind wm : {WindowManagerKind::KWin, WindowManagerKind::Mutter}) {
        for (WindowRole role : between) {
            WindowForm f = windowForm(wm, role);
            EXPECT_TRUE(f.managed) << windowManagerName(wm) << " role " << int(role);
            // The manager keeps it below the applications, above its window, or restacks it
            // on our request: never left on top where it was mapped.
            EXPECT_TRUE(f.type == WindowForm::Type::Desktop || f.transient ||
                        f.restack == WindowForm::Restack::ThroughManager)
                << windowManagerName(wm) << " role " << int(role);
        }
        EXPECT_FALSE(windowForm(wm, WindowRole::Overlay).managed);
    }
    for (WindowManagerKind wm :
         {WindowManagerKind::Unknown, WindowManagerKind::Xfwm4, WindowManagerKind::Marco,
          WindowManagerKind::Openbox, WindowManagerKind::I3}) {
        for (WindowRole role :
             {WindowRole::BelowApplications, WindowRole::OverDesktop, WindowRole::AboveWindow,
              WindowRole::BelowWindow, WindowRole::Overlay}) {
            WindowForm f = windowForm(wm, role);
            EXPECT_FALSE(f.managed);
            EXPECT_EQ(f.restack, WindowForm::Restack::Direct);
        }
    }
    // Mutter follows no sibling: a window above another is that window's transient.
    EXPECT_TRUE(windowForm(WindowManagerKind::Mutter, WindowRole::AboveWindow).transient);
    EXPECT_EQ(windowRole(WindowLevel::desktopIcon(-1), Placement::Front),
              WindowRole::BelowApplications);
    EXPECT_EQ(windowRole(WindowLevel::desktopIcon(3), Placement::Front), WindowRole::OverDesktop);
    EXPECT_EQ(windowRole(WindowLevel::normal(), Placement::Above), WindowRole::AboveWindow);
    EXPECT_EQ(windowRole(WindowLevel::shielding(), Placement::Front), WindowRole::Overlay);
}

// KWin paints a desktop-type window opaque: what lies over the desktop and lets it show through
// (a veil, a fading cover) is a normal window kept below, which KWin places above its desktop
// windows and below every application window.
TEST(WindowForm, KWinKeepsSeeThroughWindowsOverTheDesktopOutOfTheDesktopType) {
    const WindowForm over = windowForm(WindowManagerKind::KWin, WindowRole::OverDesktop);
    EXPECT_TRUE(over.managed);
    EXPECT_NE(over.type, WindowForm::Type::Desktop);
    EXPECT_TRUE(over.keepBelow);
    EXPECT_EQ(over.restack, WindowForm::Restack::ThroughManager);
    // The wallpaper, opaque and below the icons, stays a desktop window there.
    EXPECT_EQ(windowForm(WindowManagerKind::KWin, WindowRole::BelowApplications).type,
              WindowForm::Type::Desktop);
}
