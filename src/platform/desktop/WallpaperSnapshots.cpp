/*
 * Drives the snapshot cycle. Workspace and window-list notifications call refresh or retryFailed,
 * start gathers the screens to capture and submits one background job, and finished takes that
 * job's results, logs new failures and starts a gathered rerun. running_ and again_ keep at most
 * one job in flight, and self_ lets the job's completion reach the object only while it exists.
 */
#include "platform/desktop/WallpaperSnapshots.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumora::desktop {

WallpaperSnapshots::WallpaperSnapshots(DesktopWallpaper& wallpaper, WindowServer& windows,
                                       Workspace& workspace, ScreenCapture& capture,
                                       BackgroundQueue& queue)
    : wallpaper_(wallpaper), windows_(windows), capture_(capture), queue_(queue),
      self_(std::make_shared<WallpaperSnapshots*>(this)) {
    wallpaperChanged_ = workspace.observe(Notification::WallpaperChanged, [this] { refresh(); });
    screensChanged_ =
        workspace.observe(Notification::ScreenParametersChanged, [this] { refresh(); });
    listChanged_ = windows.watchWindowList([this] { retryFailed(); });
    refresh();
}

WallpaperSnapshots::~WallpaperSnapshots() {
    *self_ = nullptr; // a run still in flight finishes its files but reports to no one
}

void WallpaperSnapshots::refresh() {
    // A request during a run only sets again_, so several changes during one run lead to one more
    // run, not one each.
    if (running_) {
        again_ = true;
        return;
    }
    start();
}

std::vector<WindowNumber> WallpaperSnapshots::desktopWindows() const {
    std::vector<WindowNumber> out;
    for (const WindowInfo& w : windows_.windowList({}))
        if (w.isDesktopElement) out.push_back(w.number);
    // Sorted so that comparing with desktopWindows_ ignores the order in which the window server
    // lists them.
    std::sort(out.begin(), out.end());
    return out;
}

void WallpaperSnapshots::retryFailed() {
    const bool failed = std::any_of(lastError_.begin(), lastError_.end(),
                                    [](const auto& e) { return !e.second.empty(); });
    // Retries only while some screen's last run failed and the set of desktop windows differs from
    // the one seen when that run started.
    if (failed && desktopWindows() != desktopWindows_) refresh();
}

void WallpaperSnapshots::start() {
    desktopWindows_ = desktopWindows();
    std::vector<Target> targets;
    const std::vector<Screen> screens = windows_.screens();
    for (size_t i = 0; i < screens.size(); ++i) {
        const Screen& s = screens[i];
        if (!s.displayID || wallpaper_.configuredWallpaper(s, int(i))) continue;
        // The pixel size is the frame scaled by backingScale and rounded: 1280×720 at 1.5 gives
        // 1920×1080.
        Target t{s, wallpaper_.snapshotPath(s), int(std::lround(s.frame.width() * s.backingScale)),
                 int(std::lround(s.frame.height() * s.backingScale))};
        if (t.path.empty() || t.width <= 0 || t.height <= 0) continue;
        targets.push_back(std::move(t));
    }
    // With nothing to capture, no job runs and running_ stays false, but onFinished is still
    // called.
    if (targets.empty()) {
        if (onFinished) onFinished();
        return;
    }
    running_ = true;
    again_ = false;
    queue_.submit([targets = std::move(targets), &capture = capture_,
                   weak = std::weak_ptr<WallpaperSnapshots*>(self_)]() -> Completion {
        std::vector<Result> results;
        for (const Target& t : targets) {
            Result r{t.path, {}};
            std::string why;
            auto image = capture.captureWallpaper(*t.screen.displayID, t.width, t.height, &why);
            if (!image || !*image) {
                r.error = why.empty() ? "no image" : why;
                std::remove(t.path.c_str());
            } else if (!writeSnapshotFile(t.path, *image)) {
                r.error = "cannot write " + t.path;
            }
            results.push_back(std::move(r));
        }
        return [weak, results = std::move(results)] {
            auto self = weak.lock();
            if (self && *self) (*self)->finished(results);
        };
    });
}

void WallpaperSnapshots::finished(const std::vector<Result>& results) {
    running_ = false;
    for (const Result& r : results) {
        std::string& last = lastError_[r.path];
        // A failure is logged only when its reason differs from the path's last one; a success
        // stores an empty reason, so the same failure coming after a success is logged again.
        if (!r.error.empty() && r.error != last)
            logf("Wallpaper snapshot %s not taken: %s", r.path.c_str(), r.error.c_str());
        last = r.error;
    }
    if (onFinished) onFinished();
    // The rerun starts after onFinished, so handlers see this run's files before the next run
    // begins.
    if (again_) start();
}

} // namespace lumora::desktop
