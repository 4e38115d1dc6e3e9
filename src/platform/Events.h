#pragma once
// Global and local mouse event monitors, and the system cursor.

#include "core/ChangeStream.h"
#include "core/Geometry.h"
#include "core/Image.h"
#include "platform/WindowServer.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace lumora {

enum class EventType : uint32_t {
    MouseMoved = 1u << 0,
    LeftMouseDown = 1u << 1,
    LeftMouseUp = 1u << 2,
    LeftMouseDragged = 1u << 3,
    RightMouseDown = 1u << 4,
    RightMouseUp = 1u << 5,
    RightMouseDragged = 1u << 6,
    OtherMouseDown = 1u << 7,
    OtherMouseUp = 1u << 8,
    OtherMouseDragged = 1u << 9,
    ScrollWheel = 1u << 10,
};
using EventMask = uint32_t;
constexpr EventMask maskOf(EventType t) {
    return EventMask(t);
}
constexpr EventMask operator|(EventType a, EventType b) {
    return EventMask(a) | EventMask(b);
}
constexpr EventMask operator|(EventMask a, EventType b) {
    return a | EventMask(b);
}

struct Event {
    EventType type = EventType::MouseMoved;
    Point location;                     // AppKit coordinates
    double timestamp = 0;               // media time
    std::optional<WindowNumber> window; // for local events: our window that received it
    int clickCount = 0;
};

// A monitor lives as long as its token (a Subscription).
class EventMonitors {
public:
    virtual ~EventMonitors() = default;
    // Events delivered to other applications (never blocking them).
    virtual Subscription addGlobalMonitor(EventMask mask, std::function<void(const Event&)> fn) = 0;
    // Events delivered to our own windows.
    virtual Subscription addLocalMonitor(EventMask mask, std::function<void(const Event&)> fn) = 0;
};

struct CursorImage {
    Image image;   // premultiplied BGRA, in pixels
    Point hotSpot; // pixels from the top-left
    double scale = 1;
};

class Cursor {
public:
    virtual ~Cursor() = default;
    // Calls nest on macOS; here hide/show are counted and the cursor is hidden while the count
    // is positive.
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual bool isHidden() const = 0;
    // Whether hide() can hide the cursor on this desktop (no Wayland protocol lets a client
    // hide the compositor's cursor).
    virtual bool canHide() const { return true; }
    virtual std::optional<CursorImage> currentImage() const = 0;
};

} // namespace lumora
