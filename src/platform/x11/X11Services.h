#pragma once
// Workspace notifications and facts, display links and wallpaper capture on X11.

#include "core/RunLoop.h"
#include "platform/DisplayLink.h"
#include "platform/ScreenCapture.h"
#include "platform/Workspace.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/Xcb.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <xcb/xcb.h>

namespace lumora::x11 {

class X11Workspace : public Workspace {
public:
    X11Workspace(Connection& c, RunLoop& loop, X11WindowServer& server);
    ~X11Workspace() override;

    Subscription observe(Notification n, std::function<void()> handler) override;
    std::optional<int32_t> frontmostApplicationPID() const override;
    std::optional<std::string> applicationID(int32_t pid) const override;
    std::optional<std::string> desktopImagePath(const Screen& screen) const override;
    bool isDarkAppearance() const override;

    // `p` is called with the current workspace (_NET_CURRENT_DESKTOP, 0-based).
    void setDesktopImageProvider(
        std::function<std::optional<std::string>(const Screen&, int workspace)> p) {
        provider_ = std::move(p);
    }
    // Where isDarkAppearance asks first (the desktop's own settings); when it has no answer the
    // GTK settings file decides.
    void setDarkAppearanceProvider(std::function<std::optional<bool>()> p) {
        darkProvider_ = std::move(p);
    }
    // Root property and RandR events; notifications go out after the drain, once each.
    void handleEvent(const xcb_generic_event_t* e);
    void note(Notification n) { pending_.insert(n); }
    // Something that may change the displays happened (a RandR event, the root resized, the X
    // resources replaced): after the drain the screens are read again, and
    // ScreenParametersChanged goes out only when the display configuration differs from the one
    // last announced.
    void noteScreensMayHaveChanged() { screensMayHaveChanged_ = true; }
    void finishBatch();

    // Reads the dark preference from a GTK settings.ini text (exposed for tests).
    static bool darkFromGtkSettings(const std::string& text);

private:
    void startSleepWatch();

    Connection& c_;
    RunLoop& loop_;
    X11WindowServer& server_;
    std::map<Notification, std::shared_ptr<ChangeStream>> streams_;
    std::set<Notification> pending_;
    bool screensMayHaveChanged_ = false;
    std::vector<Screen> announcedScreens_;
    std::function<std::optional<std::string>(const Screen&, int workspace)> provider_;
    std::function<std::optional<bool>()> darkProvider_;
    xcb_window_t activeWindow_ = 0;
    // logind's PrepareForSleep, watched on a thread of its own that posts to the loop.
    std::thread sleepThread_;
    int stopFd_ = -1;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class X11DisplayLinkFactory : public DisplayLinkFactory {
public:
    explicit X11DisplayLinkFactory(RunLoop& loop) : loop_(loop) {}
    std::unique_ptr<DisplayLink> createDisplayLink(double refreshHz,
                                                   std::function<void()> frame) override;

private:
    RunLoop& loop_;
};

class X11ScreenCapture : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::string display) : display_(std::move(display)) {}
    // X11 asks no permission to read the root window's background.
    bool preflightAccess() const override { return true; }
    void requestAccess() override {}
    // The part of the root background pixmap under the display's monitor, scaled to cover
    // width x height. Opens a short-lived connection of its own: callable from any thread.
    std::optional<Image> captureWallpaper(DisplayID display, int width, int height,
                                          std::string* error) override;

private:
    std::string display_;
};

// Scales a BGRA image to cover width x height (aspect kept, centred, the overflow cropped) with
// bilinear filtering.
Image scaleToCover(const uint8_t* src, int sw, int sh, int stride, int width, int height);

} // namespace lumora::x11
