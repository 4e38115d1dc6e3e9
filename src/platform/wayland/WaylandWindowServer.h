#pragma once
// The window server seam on Wayland: screens from the outputs, our own windows as layer
// surfaces, and the pointer as our own surfaces see it.
//
// What a Wayland client cannot know by itself comes from the compositor's services where it
// offers them (CompositorServices.h): other applications' windows join the window list, and the
// pointer's global position drives mouseLocation, pointer tracking and the global monitors.
// Without them the window list holds our own windows only, and the pointer is known where it is
// over one of our surfaces (the wallpaper takes it over the bare desktop); callers that need the
// pointer everywhere are told once in the log.

#include "core/RunLoop.h"
#include "platform/Events.h"
#include "platform/WindowServer.h"
#include "platform/wayland/CompositorServices.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/StackedSurfaces.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumora::wayland {

class WaylandWindow;

class WaylandWindowServer : public WindowServer, public EventMonitors, public PointerHandler {
public:
    WaylandWindowServer(Connection& connection, RunLoop& loop);
    ~WaylandWindowServer() override;

    // --- WindowServer
    std::vector<Screen> screens() const override { return screens_; }
    // Other applications' windows (from the window tracker) and our own, front to back.
    std::vector<WindowInfo> windowList(const WindowListOptions& options) const override;
    Point mouseLocation() const override { return pointer_; }
    Subscription trackPointer(std::function<void()> moved) override;
    uint64_t pointerSerial() const override { return pointerSerial_; }
    // Without a pointer source the pointer is known over our own surfaces only.
    bool pointerEverywhere() const override { return services_.pointer != nullptr; }
    Subscription watchWindowList(std::function<void()> changed) override;
    uint64_t windowListSerial() const override { return listSerial_; }
    std::unique_ptr<Window> createWindow(const WindowConfig& config) override;
    int32_t processID() const override;
    // Every Wayland compositor composites; a backdrop blur is KWin's blur behind a region of a
    // surface, where its blur effect offers it.
    Compositing compositing() const override {
        return {true, connection_.blurManager() != nullptr};
    }

    // --- EventMonitors
    // Events of other applications' surfaces never reach a Wayland client: the monitor is kept
    // and called for nothing, and the log says so once.
    Subscription addGlobalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;
    Subscription addLocalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;

    // --- PointerHandler
    void pointerEntered(wl_surface* surface, double x, double y) override;
    void pointerLeft(wl_surface* surface) override;
    void pointerMoved(double x, double y) override;
    void pointerButton(uint32_t button, bool pressed) override;
    void pointerScrolled() override;

    // --- compositor services
    // Takes the session compositor's services (either part may be missing); replaces any before.
    void setCompositorServices(CompositorServices services);
    const WindowTracker* windowTracker() const { return services_.windows.get(); }
    const PointerSource* pointerSource() const { return services_.pointer.get(); }
    // The process of the focused window, from the window tracker.
    std::optional<int32_t> focusedPID() const;
    // Called after the tracker's windows changed (the platform announces focus changes).
    void setTrackedWindowsChanged(std::function<void()> fn) { trackedChanged_ = std::move(fn); }
    // The primary output's top-left in the compositor's logical space: global logical pixels
    // minus this are CG coordinates.
    Point primaryOrigin() const;

    // --- for our windows and the platform
    Connection& connection() { return connection_; }
    RunLoop& runLoop() { return loop_; }
    // The output under an AppKit frame (the one holding its centre, else the one it overlaps
    // most) and where the frame lies on it, in whole logical pixels from the output's top-left.
    struct Placement {
        uint32_t outputName = 0;
        int x = 0, y = 0, width = 0, height = 0; // the window on the output
        int outputWidth = 0, outputHeight = 0;
        double scale = 1; // pixels per logical pixel
    };
    std::optional<Placement> place(const Rect& frame) const;
    // Reads the outputs again; returns whether the display configuration changed (then the
    // windows are placed again).
    bool outputsChanged();
    void windowChanged();
    void windowGone(WaylandWindow* window);
    bool isOwnWindow(WindowNumber number) const;
    const std::vector<WaylandWindow*>& windows() const { return windows_; }
    StackedSurfaces& stacked() { return *stacked_; }

    // The other applications' windows as the window list shows them (CG coordinates), front
    // to back, hidden ones last.
    const std::vector<WindowInfo>& otherWindows() const { return trackedList_; }

    struct Stats {
        uint64_t commits = 0, drawnFrames = 0, pannedFrames = 0, pixelBytes = 0, imageUploads = 0,
                 warpedPixels = 0;
        double drawSeconds = 0;
        size_t surfaces = 0;
    };
    Stats stats() const;

private:
    void notifyListWatchers();
    void deliverLocal(const Event& e);
    void pointerAt(double x, double y);
    void trackedWindowsChanged();
    void rebuildTrackedList();
    void sourcePointerMoved();
    void notifyPointerWatchers();

    Connection& connection_;
    RunLoop& loop_;
    std::vector<Screen> screens_;
    std::vector<OutputInfo> outputs_;
    std::vector<WaylandWindow*> windows_;
    WindowNumber nextNumber_ = 1;
    std::unique_ptr<StackedSurfaces> stacked_;

    Point pointer_;
    uint64_t pointerSerial_ = 1;
    wl_surface* pointerSurface_ = nullptr;
    std::map<uint64_t, std::function<void()>> pointerWatchers_;
    uint64_t listSerial_ = 1;
    bool listNotifyPosted_ = false;
    std::map<uint64_t, std::function<void()>> listWatchers_;
    struct Monitor {
        EventMask mask;
        std::function<void(const Event&)> fn;
    };
    std::map<uint64_t, Monitor> localMonitors_;
    std::map<uint64_t, Monitor> globalMonitors_;
    uint64_t nextToken_ = 1;
    bool buttonDown_[3] = {false, false, false};
    bool warnedGlobal_ = false;
    CompositorServices services_;
    Subscription trackerWatch_, pointerSourceWatch_;
    // The tracked windows as the list shows them, rebuilt when they or the screens change.
    std::vector<WindowInfo> trackedList_;
    // Window numbers of tracked windows, from a range our own windows never reach.
    std::map<uint64_t, WindowNumber> trackedNumbers_;
    WindowNumber nextTrackedNumber_ = 0x40000000;
    std::function<void()> trackedChanged_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace lumora::wayland
