/*
 * Turns the compositor's per-output data into screens. Each output's logical rectangle comes from
 * xdg-output when it was given, else from the mode divided by the integer scale.
 * screensFromOutputs keeps only complete outputs of nonzero size, puts the one at the logical
 * origin first, and turns every rectangle into a y-up frame relative to that first screen. Make,
 * model and the serial parsed from the description are hashed into numbers and joined into the
 * uuid.
 */
#include "platform/wayland/Outputs.h"

#include <algorithm>
#include <cmath>

namespace lumora::wayland {

std::string serialFromDescription(const std::string& description, const std::string& make,
                                  const std::string& model, const std::string& name) {
    // Example: make "AB", model "C9", name "DP-1", description "AB C9 123 (DP-1)": the tail is cut
    // to give "AB C9 123", the head "AB C9" matches and is followed by a space, so the serial is
    // "123".
    std::string rest = description;
    const std::string tail = " (" + name + ")";
    if (!name.empty() && rest.size() >= tail.size() &&
        rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0)
        rest.resize(rest.size() - tail.size());
    const std::string head = make + " " + model;
    if (make.empty() || rest.size() <= head.size() + 1 || rest.compare(0, head.size(), head) != 0 ||
        rest[head.size()] != ' ')
        return {};
    std::string serial = rest.substr(head.size() + 1);
    // "Unknown" is what wlroots writes for an output without one.
    if (serial == "Unknown" || serial.find(' ') != std::string::npos) return {};
    return serial;
}

uint32_t textNumber(const std::string& text) {
    if (text.empty()) return 0;
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

namespace {

struct Logical {
    int x, y, w, h;
};

Logical logicalGeometry(const OutputInfo& o) {
    if (o.logicalWidth > 0 && o.logicalHeight > 0)
        return {o.x, o.y, o.logicalWidth, o.logicalHeight};
    // Example: a 3840 x 2160 mode with transform 1 and scale 2 gives 1080 x 1920.
    const bool turned = (o.transform & 1) != 0;
    const int scale = std::max(1, o.integerScale);
    const int w = (turned ? o.modeHeight : o.modeWidth) / scale;
    const int h = (turned ? o.modeWidth : o.modeHeight) / scale;
    return {o.x, o.y, w, h};
}

} // namespace

std::vector<Screen> screensFromOutputs(const std::vector<OutputInfo>& outputs) {
    std::vector<const OutputInfo*> order;
    for (const OutputInfo& o : outputs) {
        Logical g = logicalGeometry(o);
        if (o.complete && g.w > 0 && g.h > 0) order.push_back(&o);
    }
    if (order.empty()) return {};
    auto primary = std::find_if(order.begin(), order.end(), [](const OutputInfo* o) {
        Logical g = logicalGeometry(*o);
        return g.x == 0 && g.y == 0;
    });
    // Rotating just the origin output to the front keeps the rest in their given order.
    if (primary != order.end()) std::rotate(order.begin(), primary, primary + 1);

    const Logical p = logicalGeometry(*order.front());
    std::vector<Screen> screens;
    for (const OutputInfo* o : order) {
        const Logical g = logicalGeometry(*o);
        Screen s;
        s.displayID = o->globalName;
        // CG: relative to the primary's top-left, y down. AppKit: from its lower-left, y up.
        const double cgX = g.x - p.x, cgY = g.y - p.y;
        // Example: with a primary 1080 tall, an output 1080 tall directly above it (y = -1080)
        // gets AppKit y = 1080 + 1080 - 1080 = 1080.
        s.frame = Rect(cgX, double(p.h) - cgY - g.h, g.w, g.h);
        s.visibleFrame = s.frame;
        const bool turned = (o->transform & 1) != 0;
        const int pixelWidth = turned ? o->modeHeight : o->modeWidth;
        // With a fractional scale, mode width over logical width gives it, e.g. 3840 / 2560 = 1.5;
        // g.w is above zero because of the filter.
        s.backingScale = pixelWidth > 0 ? double(pixelWidth) / g.w : double(o->integerScale);
        if (!(s.backingScale > 0) || !std::isfinite(s.backingScale)) s.backingScale = 1;
        // Example: 59940 mHz becomes 59.94; an unknown rate becomes 60.
        s.maxFramesPerSecond = o->refreshMilliHz > 0 ? o->refreshMilliHz / 1000.0 : 60;
        s.name = o->name;
        // Unknown sizes come as 0 (wlroots) or -1 (KWin's virtual outputs).
        if (o->physicalWidthMM > 0 && o->physicalHeightMM > 0)
            s.physicalSizeMM = Size{double(o->physicalWidthMM), double(o->physicalHeightMM)};
        const std::string serial =
            serialFromDescription(o->description, o->make, o->model, o->name);
        s.vendor = textNumber(o->make);
        s.model = textNumber(o->model);
        s.serial = textNumber(serial);
        // Without a serial the output name keeps ids apart, e.g. "wayland-AB-C9-DP-1".
        s.uuid = o->make.empty() && o->model.empty() ? "wayland-" + o->name
                                                     : "wayland-" + o->make + "-" + o->model + "-" +
                                                           (serial.empty() ? o->name : serial);
        screens.push_back(std::move(s));
    }
    return screens;
}

} // namespace lumora::wayland
