/*
 * Reads the RandR monitors, the Xft.dpi resource and the current desktop's work area into screens
 * with frames in points, refresh rates and identities, and converts between root pixels and point
 * coordinates. read() sends requests first and collects replies afterwards, in rounds: monitors
 * and screen resources, then each monitor's first output and its EDID, then that output's CRTC.
 * Every public accessor except rootToCG calls read() first while valid_ is false, so the cached
 * vectors, scale and primary origin come from the same read. rootToCG uses primaryX_, primaryY_
 * and scale_ as they stand, which read() sets before calling it.
 */
#include "platform/x11/Screens.h"

#include "core/Numbers.h"
#include "platform/x11/Edid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <xcb/randr.h>

namespace lumora::x11 {

namespace {

// Stable 64-bit hash (FNV-1a) for identities derived from names and EDID bytes.
uint64_t fnv1a(const void* data, size_t n, uint64_t seed) {
    // Each byte is folded in by xor before the multiply (the 1a order); the seed takes the place
    // of the usual starting value, so two seeds give two different hashes of one key.
    uint64_t h = seed;
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string uuidOf(const std::string& key) {
    // Two seeds over the same key supply the 128 bits the UUID-shaped text needs; it is a
    // formatted hash, with no version or variant bits set.
    uint64_t a = fnv1a(key.data(), key.size(), 0xcbf29ce484222325ull);
    uint64_t b = fnv1a(key.data(), key.size(), 0x84222325cbf29ce4ull);
    char buf[40];
    // The groups take a's bits 32–63, 16–31 and 0–15, then b's bits 48–63 and 0–47, so every bit
    // of both hashes appears; 36 characters plus the terminator fit in the buffer.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", uint32_t(a >> 32),
                  uint32_t(a >> 16) & 0xffff, uint32_t(a) & 0xffff, uint32_t(b >> 48) & 0xffff,
                  (unsigned long long)(b & 0xffffffffffffull));
    return buf;
}

// Xft.dpi from the RESOURCE_MANAGER string; 0 when unset.
double xftDpi(const std::string& resources) {
    // Only the first line that begins exactly with "Xft.dpi:" counts; a line with leading
    // whitespace does not match.
    size_t pos = 0;
    while (pos < resources.size()) {
        size_t end = resources.find('\n', pos);
        if (end == std::string::npos) end = resources.size();
        std::string line = resources.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        std::string_view v = std::string_view(line).substr(8);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        size_t n = 0;
        // Only the leading run of digits and dots is parsed, so "Xft.dpi: 144 extra" gives 144; if
        // parseDouble yields nothing, the result is 0.
        while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.'))
            ++n;
        return parseDouble(v.substr(0, n)).value_or(0);
    }
    return 0;
}

} // namespace

void X11Screens::read() const {
    valid_ = true;
    xcb_connection_t* c = c_;
    const Atoms& a = c_.atoms();
    auto monitorsReq =
        pending(c, xcb_randr_get_monitors(c, c_.root(), 1), xcb_randr_get_monitors_reply);
    auto resourcesReq = pending(c, xcb_randr_get_screen_resources_current(c, c_.root()),
                                xcb_randr_get_screen_resources_current_reply);
    auto resourceManager = c_.getProperty(c_.root(), a.RESOURCE_MANAGER, 65536);
    auto workarea = c_.getProperty(c_.root(), a._NET_WORKAREA, 4096);

    double dpi = 0;
    if (auto s = propertyString(resourceManager.get())) dpi = xftDpi(*s);
    // Xft.dpi 144 gives a scale of 1.5; an unset or unparsable value gives 1, and a result outside
    // 0.5–8 (30 dpi gives 0.3125) is reset to 1.
    scale_ = dpi > 0 ? dpi / 96.0 : 1.0;
    if (scale_ < 0.5 || scale_ > 8) scale_ = 1;

    struct Raw {
        xcb_randr_monitor_info_t info;
        std::vector<xcb_randr_output_t> outputs;
        std::string name;
    };
    std::vector<Raw> raws;
    if (auto* m = monitorsReq.get()) {
        // Atom name requests are queued while iterating and collected afterwards, index by index
        // with raws; a failed reply leaves that monitor's name empty.
        std::vector<Pending<xcb_get_atom_name_reply_t, xcb_get_atom_name_cookie_t>> names;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            Raw r;
            r.info = *it.data;
            auto* outs = xcb_randr_monitor_info_outputs(it.data);
            r.outputs.assign(outs, outs + xcb_randr_monitor_info_outputs_length(it.data));
            raws.push_back(std::move(r));
            names.push_back(
                pending(c, xcb_get_atom_name(c, it.data->name), xcb_get_atom_name_reply));
        }
        for (size_t i = 0; i < raws.size(); ++i)
            if (auto* n = names[i].get())
                raws[i].name.assign(xcb_get_atom_name_name(n),
                                    size_t(xcb_get_atom_name_name_length(n)));
    }
    // This monitor has no outputs, so it gets no output, EDID or CRTC request and keeps a rate of
    // 60; its name "screen" becomes the screen name.
    if (raws.empty()) {
        // No monitor reported: the whole root is one screen.
        Raw r{};
        r.info.x = 0;
        r.info.y = 0;
        r.info.width = c_.screen()->width_in_pixels;
        r.info.height = c_.screen()->height_in_pixels;
        r.info.width_in_millimeters = c_.screen()->width_in_millimeters;
        r.info.height_in_millimeters = c_.screen()->height_in_millimeters;
        r.info.primary = 1;
        r.name = "screen";
        raws.push_back(r);
    }
    // The primary monitor first; the others keep the server's order.
    std::stable_partition(raws.begin(), raws.end(), [](const Raw& r) { return r.info.primary; });

    // Per first output: its info (name, CRTC), its EDID; then the CRTC's mode for the rate.
    using OutputReq =
        Pending<xcb_randr_get_output_info_reply_t, xcb_randr_get_output_info_cookie_t>;
    using OutPropReq =
        Pending<xcb_randr_get_output_property_reply_t, xcb_randr_get_output_property_cookie_t>;
    // Output and CRTC info are asked at the resources' configuration timestamp, or at the current
    // time when that reply failed.
    xcb_timestamp_t cfg = resourcesReq ? resourcesReq->config_timestamp : XCB_CURRENT_TIME;
    std::vector<OutputReq> outputInfo(raws.size());
    std::vector<OutPropReq> edids(raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        // Only a monitor's first output is consulted for its name, EDID, rate and DisplayID.
        if (raws[i].outputs.empty()) continue;
        auto o = raws[i].outputs[0];
        outputInfo[i] =
            pending(c, xcb_randr_get_output_info(c, o, cfg), xcb_randr_get_output_info_reply);
        // At most 64 32-bit units (256 bytes) of EDID are asked, without deleting the property.
        if (a.EDID)
            edids[i] =
                pending(c, xcb_randr_get_output_property(c, o, a.EDID, XCB_ATOM_ANY, 0, 64, 0, 0),
                        xcb_randr_get_output_property_reply);
    }
    using CrtcReq = Pending<xcb_randr_get_crtc_info_reply_t, xcb_randr_get_crtc_info_cookie_t>;
    std::vector<CrtcReq> crtcs(raws.size());
    std::vector<std::string> outputNames(raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        auto* info = outputInfo[i].get();
        if (!info) continue;
        outputNames[i].assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                              size_t(xcb_randr_get_output_info_name_length(info)));
        // An output without a CRTC leaves its screen at 60 frames per second.
        if (info->crtc)
            crtcs[i] = pending(c, xcb_randr_get_crtc_info(c, info->crtc, cfg),
                               xcb_randr_get_crtc_info_reply);
    }

    std::vector<uint32_t> area;
    if (auto v = propertyValues32(workarea.get())) {
        // _NET_WORKAREA holds x, y, width, height per desktop: desktop 2 reads values 8–11; a list
        // too short for the current desktop falls back to the first desktop's area, and fewer than
        // four values leaves no area.
        size_t k = size_t(currentDesktop_) * 4;
        if (v->size() >= k + 4)
            area.assign(v->begin() + long(k), v->begin() + long(k) + 4);
        else if (v->size() >= 4)
            area.assign(v->begin(), v->begin() + 4);
    }

    const Raw& primary = raws.front();
    primaryX_ = primary.info.x;
    primaryY_ = primary.info.y;
    // primaryHeight_ is in points and must be set before the flipRect calls below.
    primaryHeight_ = primary.info.height / scale_;

    screens_.clear();
    monitors_.clear();
    for (size_t i = 0; i < raws.size(); ++i) {
        const Raw& r = raws[i];
        Screen s;
        // The DisplayID is the first output's id, or the monitor's name atom when it has no
        // outputs.
        DisplayID id = r.outputs.empty() ? DisplayID(r.info.name) : DisplayID(r.outputs[0]);
        s.displayID = id;
        s.frame =
            flipRect(rootToCG(r.info.x, r.info.y, r.info.width, r.info.height), primaryHeight_);
        s.visibleFrame = s.frame;
        // The work area is clipped to each monitor; a monitor it does not overlap keeps its full
        // frame as the visible frame.
        if (area.size() == 4) {
            Rect wa = flipRect(rootToCG(area[0], area[1], area[2], area[3]), primaryHeight_);
            Rect vis = s.frame.intersection(wa);
            if (!vis.isEmpty()) s.visibleFrame = vis;
        }
        s.backingScale = scale_;
        s.name = !outputNames[i].empty() ? outputNames[i] : r.name;
        s.physicalSizeMM = {double(r.info.width_in_millimeters),
                            double(r.info.height_in_millimeters)};
        s.maxFramesPerSecond = 60;
        if (auto* crtc = crtcs[i].get(); crtc && crtc->mode && resourcesReq) {
            auto* modes = xcb_randr_get_screen_resources_current_modes(resourcesReq.get());
            int n = xcb_randr_get_screen_resources_current_modes_length(resourcesReq.get());
            for (int k = 0; k < n; ++k) {
                if (modes[k].id != crtc->mode) continue;
                // Xvfb's modes have zero timings: keep 60.
                if (modes[k].dot_clock && modes[k].htotal && modes[k].vtotal)
                    s.maxFramesPerSecond = std::round(double(modes[k].dot_clock) /
                                                      (double(modes[k].htotal) * modes[k].vtotal));
                break;
            }
        }
        // The EDID identity is joined with the output name, so two identical panels on different
        // outputs still get different UUIDs.
        std::string key = "output:" + s.name;
        if (auto* e = edids[i].get(); e && e->format == 8) {
            std::span<const uint8_t> bytes(xcb_randr_get_output_property_data(e),
                                           size_t(xcb_randr_get_output_property_data_length(e)));
            if (auto edid = readEdid(bytes)) {
                s.vendor = edid->vendor;
                s.model = edid->model;
                s.serial = edid->serial;
                key = "edid:" + edid->key + s.name;
            }
        }
        s.uuid = uuidOf(key);
        screens_.push_back(s);
        // Kept in root pixels, at the same index as its screen.
        monitors_.push_back({id, {r.info.x, r.info.y, r.info.width, r.info.height}});
    }
}

const std::vector<Screen>& X11Screens::screens() const {
    if (!valid_) read();
    return screens_;
}

const std::vector<Monitor>& X11Screens::monitors() const {
    if (!valid_) read();
    return monitors_;
}

double X11Screens::scale() const {
    if (!valid_) read();
    return scale_;
}

Point X11Screens::rootToAppKit(double x, double y) const {
    if (!valid_) read();
    // With scale 2, primary at (0,0) and 1080 points high, root (200, 400) becomes (100, 880).
    return {(x - primaryX_) / scale_, primaryHeight_ - (y - primaryY_) / scale_};
}

Rect X11Screens::rootToCG(double x, double y, double w, double h) const {
    return Rect((x - primaryX_) / scale_, (y - primaryY_) / scale_, w / scale_, h / scale_);
}

xcb_rectangle_t X11Screens::appKitToRoot(const Rect& r) const {
    if (!valid_) read();
    // The edges are rounded rather than origin and size, so rectangles that meet in points still
    // meet in pixels; origins are clamped to the protocol's 16-bit range and sizes to at least 1.
    Rect cg = flipRect(r, primaryHeight_);
    double x0 = std::round(cg.minX() * scale_ + primaryX_);
    double y0 = std::round(cg.minY() * scale_ + primaryY_);
    double x1 = std::round(cg.maxX() * scale_ + primaryX_);
    double y1 = std::round(cg.maxY() * scale_ + primaryY_);
    auto clamp16 = [](double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); };
    return {clamp16(x0), clamp16(y0), uint16_t(std::clamp(x1 - x0, 1.0, 32767.0)),
            uint16_t(std::clamp(y1 - y0, 1.0, 32767.0))};
}

} // namespace lumora::x11
