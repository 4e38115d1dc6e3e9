#pragma once
// Workspace notifications and facts, display links, wallpaper capture and the cursor on Wayland.

#include "core/RunLoop.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
#include "platform/ScreenCapture.h"
#include "platform/Workspace.h"
#include "platform/wayland/CursorTheme.h"
#include "platform/wayland/WaylandWindowServer.h"

#include <functional>
#include <map>
#include <memory>

namespace lumora::wayland {

class WaylandWorkspace : public Workspace {
public:
    explicit WaylandWorkspace(WaylandWindowServer& server) : server_(server) {}
    Subscription observe(Notification n, std::function<void()> handler) override;
    // The focused window's process, where a compositor service tells it.
    std::optional<int32_t> frontmostApplicationPID() const override { return server_.focusedPID(); }
    std::optional<std::string> applicationID(int32_t pid) const override;
    std::optional<std::string> desktopImagePath(const Screen& screen) const override;
    bool isDarkAppearance() const override;

    void setDesktopImageProvider(std::function<std::optional<std::string>(const Screen&)> p) {
        provider_ = std::move(p);
    }
    void setDarkAppearanceProvider(std::function<std::optional<bool>()> p) {
        darkProvider_ = std::move(p);
    }
    // Sends a notification to its observers now.
    void post(Notification n);

private:
    WaylandWindowServer& server_;
    std::map<Notification, std::shared_ptr<ChangeStream>> streams_;
    std::function<std::optional<std::string>(const Screen&)> provider_;
    std::function<std::optional<bool>()> darkProvider_;
};

// Frames paced by the main loop's timers on the refresh rate's grid (the X11 platform's pacing).
class WaylandDisplayLinkFactory : public DisplayLinkFactory {
public:
    explicit WaylandDisplayLinkFactory(RunLoop& loop) : loop_(loop) {}
    std::unique_ptr<DisplayLink> createDisplayLink(double refreshHz,
                                                   std::function<void()> frame) override;

private:
    RunLoop& loop_;
};

// Lumora never captures the screen on Wayland: the desktop's wallpaper is found in the
// desktop's settings, else the custom image is shown. Access is never granted.
class WaylandScreenCapture : public ScreenCapture {
public:
    bool preflightAccess() const override { return false; }
    void requestAccess() override {}
    std::optional<Image> captureWallpaper(DisplayID, int, int, std::string* error) override {
        if (error) *error = "Lumora does not capture the screen on Wayland";
        return std::nullopt;
    }
};

// The cursor of a Wayland desktop belongs to the compositor: hiding it is not available to a
// client (the count is kept, and the log says so once), and the image it shows is not told.
// currentImage() answers the user's cursor theme's default pointer instead, for the densest
// output (the same image until the outputs' scale changes); a theme without one gives a plain
// arrow, and the log says so once.
class WaylandCursor : public Cursor {
public:
    explicit WaylandCursor(const WindowServer& server) : server_(server) {}
    void hide() override;
    void show() override;
    bool isHidden() const override { return hidden_ > 0; }
    bool canHide() const override { return false; }
    std::optional<CursorImage> currentImage() const override;

private:
    const WindowServer& server_;
    int hidden_ = 0;
    bool warned_ = false;
    mutable std::optional<CursorThemeChoice> theme_;
    mutable std::optional<CursorImage> image_;
    mutable double imageScale_ = 0;
};

} // namespace lumora::wayland
