/*
 * Implements the Wayland workspace, display-link factory and cursor. Each notification gets its
 * own ChangeStream, made on the first observe(); post() reaches only streams already observed.
 * Wallpaper and dark-mode answers come from providers set by the caller, and process names come
 * from /proc. The cursor counts hides without hiding anything, and caches the theme pointer for
 * the densest screen's scale.
 */
#include "platform/wayland/WaylandServices.h"

#include "core/Log.h"
#include "platform/TimerDisplayLink.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace lumora::wayland {

// ------------------------------------------------------------------------------ workspace

Subscription WaylandWorkspace::observe(Notification n, std::function<void()> handler) {
    // operator[] inserts a null pointer the first time, so one stream is created and later
    // observers share it.
    auto& s = streams_[n];
    if (!s) s = std::make_shared<ChangeStream>();
    return s->subscribe(std::move(handler));
}

void WaylandWorkspace::post(Notification n) {
    auto it = streams_.find(n);
    // A notification that was never observed has no stream and is dropped.
    if (it != streams_.end()) it->second->emit();
}

std::optional<std::string> WaylandWorkspace::applicationID(int32_t pid) const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A missing process or an empty first line gives no ID.
    if (!f || !std::getline(f, name) || name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> WaylandWorkspace::desktopImagePath(const Screen& screen) const {
    if (!provider_) return std::nullopt;
    return provider_(screen);
}

bool WaylandWorkspace::isDarkAppearance() const {
    // A provider that answers nullopt falls back to light.
    if (darkProvider_)
        if (auto dark = darkProvider_()) return *dark;
    return false;
}

// ---------------------------------------------------------------------------- display link

std::unique_ptr<DisplayLink>
WaylandDisplayLinkFactory::createDisplayLink(double refreshHz, std::function<void()> frame) {
    return makeTimerDisplayLink(loop_, refreshHz, std::move(frame));
}

// ---------------------------------------------------------------------------------- cursor

void WaylandCursor::hide() {
    ++hidden_;
    if (!warned_) {
        warned_ = true;
        logf("Hiding the pointer is not available on this Wayland compositor: it stays visible");
    }
}

void WaylandCursor::show() {
    // Extra show() calls stop at zero.
    if (hidden_ > 0) --hidden_;
}

std::optional<CursorImage> WaylandCursor::currentImage() const {
    double scale = 1;
    // Scale starts at 1, so with no screens it stays 1; with screens at 1 and 2 it becomes 2.
    for (const Screen& s : server_.screens())
        scale = std::max(scale, s.backingScale);
    if (image_ && scale == imageScale_) return image_;
    // The theme is read once and kept across scale changes.
    if (!theme_) theme_ = userCursorTheme();
    imageScale_ = scale;
    image_ = loadThemePointer(*theme_, scale);
    if (!image_) {
        logf("The cursor theme \"%s\" has no pointer image: the cursor trail shows a plain arrow",
             theme_->theme.c_str());
        image_ = builtInArrow(scale);
    }
    return image_;
}

} // namespace lumora::wayland
