/*
 * Builds the tray menu from the store and carries out the Request that each item holds. items
 * reads the five switch settings each time it is called, so a rebuilt menu shows the current
 * values. perform writes back through the same setting mapping, which keeps the menu rows, the
 * --toggle targets and the store fields tied to one Switch. The icon commands are optional
 * callables, and a line is logged when one is absent.
 */
#include "app/MenuContent.h"

#include "core/Log.h"
#include "platform/Application.h"
#include "settings/Store.h"

namespace lumora {

MenuContent::MenuContent(Store& store, Application& app, IconCommands icons)
    : store_(store), app_(app), icons_(std::move(icons)) {}

// The final return is reached only for a value outside the enum, and it falls back to
// parallaxEnabled.
Setting<bool>& MenuContent::setting(Store& store, Switch s) {
    switch (s) {
    case Switch::Parallax:
        return store.parallaxEnabled;
    case Switch::Cursor:
        return store.cursorEnabled;
    case Switch::Icons:
        return store.iconsAutoHide;
    case Switch::Dim:
        return store.dimEnabled;
    case Switch::Corners:
        return store.cornersEnabled;
    }
    return store.parallaxEnabled;
}

std::string MenuContent::title(Switch s) {
    switch (s) {
    case Switch::Parallax:
        return "Parallax Wallpaper";
    case Switch::Cursor:
        return "Cursor Blur";
    case Switch::Icons:
        return "Auto-hide Desktop Icons";
    case Switch::Dim:
        return "Focus Dim";
    case Switch::Corners:
        return "Round Corners";
    }
    return {};
}

std::vector<MenuItem> MenuContent::items() const {
    using Kind = MenuItem::Kind;
    std::vector<MenuItem> items;
    for (Switch s : {Switch::Parallax, Switch::Cursor, Switch::Icons, Switch::Dim, Switch::Corners})
        items.push_back({Kind::Check, title(s), setting(store_, s)(), "", {Command::Toggle, s}});
    // A default-constructed MenuItem is placed between the switch, icon and application groups.
    items.push_back({});
    items.push_back({Kind::Command, "Save Icon Positions", false, "", {Command::SaveIcons}});
    items.push_back({Kind::Command, "Restore Icon Positions", false, "", {Command::RestoreIcons}});
    items.push_back({});
    items.push_back({Kind::Command, "Open Lumora", false, ",", {Command::Open}});
    items.push_back({Kind::Command, "Quit Lumora", false, "q", {Command::Quit}});
    return items;
}

void MenuContent::perform(const Request& request) {
    switch (request.command) {
    case Command::Toggle: {
        Setting<bool>& s = setting(store_, request.target);
        // Reads the setting and then writes it, so a toggle flips whatever value it holds now; two
        // toggles restore it.
        s = !s();
        return;
    }
    case Command::SaveIcons:
    case Command::RestoreIcons: {
        bool save = request.command == Command::SaveIcons;
        // Bound by reference to the member, so the check below sees the callable as stored.
        const auto& fn = save ? icons_.save : icons_.restore;
        if (fn)
            fn();
        else
            logf("%s: icon positions are not part of this build",
                 save ? "Save Icon Positions" : "Restore Icon Positions");
        return;
    }
    case Command::Open:
        app_.openWindow("main");
        app_.activateIgnoringOtherApps();
        // windowRequested_ runs only when it is set, and only after the window has been opened and
        // activated.
        if (windowRequested_) windowRequested_();
        return;
    case Command::Quit:
        app_.terminate();
        return;
    }
}

} // namespace lumora
