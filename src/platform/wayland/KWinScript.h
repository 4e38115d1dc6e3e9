#pragma once
// The KWin script Lumora loads into KWin, and what the script sends back, as plain data. No bus
// here.
//
// The script (KWin's JavaScript API, as of 5.27 and 6) calls two methods of Lumora's object on the
// session bus, each with one string: "Windows" with the managed application windows as JSON (sent
// when the text differs from the last one sent) and "Cursor" with the pointer's global position, "X
// Y". Both are outside input: parsed defensively, nothing assumed.

#include "core/RunLoop.h"
#include "platform/wayland/CompositorServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::wayland::kwin {

constexpr const char* kObjectPath = "/org/lumora/KWinTracker";
constexpr const char* kInterface = "org.lumora.KWinTracker";
// The name KWin knows the script by: a Lumora that died leaves its script loaded, and the next
// one unloads it by this name before loading its own.
constexpr const char* kPluginName = "lumora-window-tracker";

// The script's text; it calls back `busName` (Lumora's unique name on the session bus).
std::string trackerScript(const std::string& busName);

// KWin's window identities (UUID strings) to the tracker's numbers: a window keeps its number
// while it lives; numbers are never reused.
class WindowIds {
public:
    uint64_t idFor(const std::string& uuid);
    // Forgets the windows that are not in `alive`.
    void keepOnly(const std::vector<std::string>& alive);

private:
    std::map<std::string, uint64_t> ids_;
    uint64_t next_ = 1;
};

// The windows of a "Windows" message, front to back (KWin's stacking order, the highest first),
// hidden ones (minimised, on another virtual desktop) at the end. Absent when the text is not a
// list of windows; an entry without an identity or a geometry is left out.
std::optional<std::vector<TrackedWindow>> windowsFromMessage(std::string_view json, WindowIds& ids);

// Passes pointer positions on no faster than once per `interval` seconds (a display frame): the
// first after a quiet spell at once (inside offer()), the last of a burst when the interval is
// over (from the loop); one equal to the last passed on is dropped.
class PointerPacer {
public:
    PointerPacer(RunLoop& loop, double interval, std::function<void(Point)> deliver);
    ~PointerPacer();
    void offer(Point p);
    // Forgets the pending position and the last one passed on.
    void reset();
    std::optional<Point> last() const { return last_; }

private:
    void flush();

    RunLoop& loop_;
    const double interval_;
    std::function<void(Point)> deliver_;
    std::optional<Point> pending_, last_;
    double lastTime_ = -1e300;
    WorkItemPtr timer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The position of a "Cursor" message ("X Y", global logical pixels); absent when malformed.
std::optional<Point> cursorFromMessage(std::string_view text);

} // namespace lumora::wayland::kwin
