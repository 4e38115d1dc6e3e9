/*
 * Provides the X11 workspace, display links and wallpaper capture. During a drain the workspace
 * turns root property and configure events into a set of pending notifications. finishBatch
 * rereads the screens if something may have changed them, then posts one emission per notification
 * that has subscribers to the run loop. A thread of its own listens on the system bus for logind's
 * PrepareForSleep and posts DidWake to the loop, and an eventfd written in the destructor ends it.
 * Wallpaper capture opens its own connection and finds the monitor's rectangle through RandR. It
 * reads the root background pixmap (tiled when smaller), or else a desktop window's plain
 * background, and scales the result to cover the target.
 */
#include "platform/x11/X11Services.h"

#include "core/Log.h"
#include "core/Text.h"
#include "formats/KeyFile.h"
#include "platform/TimerDisplayLink.h"
#include "platform/x11/IconCutout.h"
#include "platform/x11/KWinCompositor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xcb/randr.h>

namespace lumora::x11 {

// --------------------------------------------------------------------------------- workspace

X11Workspace::X11Workspace(Connection& c, RunLoop& loop, X11WindowServer& server)
    : c_(c), loop_(loop), server_(server) {
    // Seeding the active window means a later property change that names the same window does not
    // count as an activation.
    if (auto r = c_.getProperty(c_.root(), c_.atoms()._NET_ACTIVE_WINDOW, 1);
        auto v = propertyValues32(r.get()))
        if (!v->empty()) activeWindow_ = (*v)[0];
    // This baseline is what finishBatch compares against, so only a real difference is announced.
    announcedScreens_ = server_.screens();
    startSleepWatch();
}

// The thread was given stopFd_; writing to it comes before the join, and the descriptor is closed
// only after the join, so the thread never holds a closed descriptor.
X11Workspace::~X11Workspace() {
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
    }
    if (sleepThread_.joinable()) sleepThread_.join();
    if (stopFd_ >= 0) close(stopFd_);
}

Subscription X11Workspace::observe(Notification n, std::function<void()> handler) {
    // Streams are made on first use, one per notification, and every subscriber to it shares that
    // stream.
    auto& s = streams_[n];
    if (!s) s = std::make_shared<ChangeStream>();
    return s->subscribe(std::move(handler));
}

void X11Workspace::handleEvent(const xcb_generic_event_t* e) {
    uint8_t type = e->response_type & 0x7f;
    if (type == XCB_CONFIGURE_NOTIFY) {
        auto* ev = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        // `xrandr --setmonitor` changes the monitors without a RandR screen change event.
        if (ev->window == c_.root()) noteScreensMayHaveChanged();
        return;
    }
    if (type != XCB_PROPERTY_NOTIFY) return;
    auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    // Only root window properties matter here; the same atoms on other windows are ignored.
    if (ev->window != c_.root()) return;
    const Atoms& a = c_.atoms();
    if (ev->atom == a._NET_CURRENT_DESKTOP) {
        note(Notification::ActiveSpaceChanged);
    } else if (ev->atom == a._NET_ACTIVE_WINDOW) {
        // The window is read again from the property rather than from the event; it stays 0 when
        // the property is missing or empty.
        xcb_window_t active = 0;
        if (auto r = c_.getProperty(c_.root(), a._NET_ACTIVE_WINDOW, 1);
            auto v = propertyValues32(r.get()))
            if (!v->empty()) active = (*v)[0];
        // A change to 0 (no active window) is recorded without a notification, and the same window
        // named again notifies nothing.
        if (active && active != activeWindow_) note(Notification::DidActivateApplication);
        activeWindow_ = active;
    } else if (ev->atom == a._XROOTPMAP_ID || ev->atom == a.ESETROOT_PMAP_ID) {
        note(Notification::WallpaperChanged);
    } else if (ev->atom == a.RESOURCE_MANAGER) {
        noteScreensMayHaveChanged(); // Xft.dpi sets the scale
    }
}

void X11Workspace::finishBatch() {
    if (screensMayHaveChanged_) {
        // Cleared first, so however many events set the flag during the drain, the screens are
        // read only once.
        screensMayHaveChanged_ = false;
        std::vector<Screen> now = server_.screens();
        if (!sameDisplayConfiguration(now, announcedScreens_)) {
            announcedScreens_ = std::move(now);
            note(Notification::ScreenParametersChanged);
        }
    }
    if (pending_.empty()) return;
    std::set<Notification> fire;
    // Swapping empties pending_, so notes made from here on start a fresh set for the next drain.
    fire.swap(pending_);
    for (Notification n : fire) {
        auto it = streams_.find(n);
        // A notification nobody observes is dropped, not kept for later.
        if (it == streams_.end() || !it->second->subscriberCount()) continue;
        // The posted task holds only a weak pointer, so it does nothing if the stream is gone by
        // the later turn.
        std::weak_ptr<ChangeStream> stream = it->second;
        // Observers run on a later turn, after the caches have taken in the whole drain.
        loop_.post([stream] {
            if (auto s = stream.lock()) s->emit();
        });
    }
}

std::optional<int32_t> X11Workspace::frontmostApplicationPID() const {
    // 0 stands for no active window.
    if (!activeWindow_) return std::nullopt;
    return server_.pidOfWindow(activeWindow_);
}

std::optional<std::string> X11Workspace::applicationID(int32_t pid) const {
    return server_.appIDOfPid(pid);
}

std::optional<std::string> X11Workspace::desktopImagePath(const Screen& screen) const {
    if (!provider_) return std::nullopt;
    return provider_(screen, int(server_.currentDesktop()));
}

bool X11Workspace::darkFromGtkSettings(const std::string& text) {
    // GTK reads the file with GKeyFile: the group "Settings" as written, the last of a repeated
    // key. A theme counts as dark when its name says so, whatever its case.
    const auto kf = formats::KeyFile::parse(text);
    // Only an explicit true counts; a missing or unreadable key falls through to the theme name.
    if (kf.boolean("Settings", "gtk-application-prefer-dark-theme") == true) return true;
    auto theme = kf.string("Settings", "gtk-theme-name");
    // For example, the theme "Adwaita-dark" lowers to "adwaita-dark", which contains "dark" and so
    // counts as dark, while "Adwaita" does not.
    return theme && lower(*theme).find("dark") != std::string::npos;
}

bool X11Workspace::isDarkAppearance() const {
    // A provider answering nullopt falls through to the settings file.
    if (darkProvider_)
        if (auto dark = darkProvider_()) return *dark;
    // Read from the file, never from a spawned `gsettings`: this runs on the main loop.
    std::string dir;
    // An empty XDG_CONFIG_HOME counts as unset. With HOME=/home/u the path becomes
    // /home/u/.config/gtk-3.0/settings.ini, and with neither variable the answer is light.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        dir = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        dir = std::string(h) + "/.config";
    else
        return false;
    std::ifstream f(dir + "/gtk-3.0/settings.ini");
    // A missing or unreadable settings file means light.
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    return darkFromGtkSettings(ss.str());
}

void X11Workspace::startSleepWatch() {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without an eventfd no thread starts, so the destructor finds nothing to join.
    if (stopFd_ < 0) return;
    int stopFd = stopFd_;
    RunLoop* loop = &loop_;
    // The DidWake stream is created up front so the thread can hold a weak pointer to it before
    // anyone observes.
    auto& stream = streams_[Notification::DidWake];
    if (!stream) stream = std::make_shared<ChangeStream>();
    std::weak_ptr<ChangeStream> wake = stream;
    // The thread captures copies only (descriptor, loop pointer, weak stream), never this, so it
    // touches no workspace member.
    sleepThread_ = std::thread([stopFd, loop, wake] {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            logf("X11: no system bus; wake from sleep goes unnoticed");
            return;
        }
        // ctx lives on the thread's stack and is used by the handler only until the slot is
        // released below, which happens before the stack frame ends.
        struct Ctx {
            RunLoop* loop;
            std::weak_ptr<ChangeStream> wake;
        } ctx{loop, wake};
        auto handler = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* c = static_cast<Ctx*>(userdata);
            int starting = 0;
            // PrepareForSleep carries one boolean: true on the way into sleep and false after
            // waking, and only false posts DidWake.
            if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
            if (!starting) {
                std::weak_ptr<ChangeStream> w = c->wake;
                c->loop->post([w] {
                    if (auto s = w.lock()) s->emit();
                });
            }
            return 0;
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", handler,
                                &ctx) < 0) {
            logf("X11: cannot watch logind; wake from sleep goes unnoticed");
            sd_bus_flush_close_unref(bus);
            return;
        }
        // serveBus is given stopFd; the slot and the bus are released only after it returns.
        serveBus(bus, stopFd);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    });
}

// ------------------------------------------------------------------------------ display link

std::unique_ptr<DisplayLink> X11DisplayLinkFactory::createDisplayLink(double refreshHz,
                                                                      std::function<void()> frame) {
    // Frames come from a run loop timer at refreshHz.
    return makeTimerDisplayLink(loop_, refreshHz, std::move(frame));
}

// ---------------------------------------------------------------------------- screen capture

Image scaleToCover(const uint8_t* src, int sw, int sh, int stride, int width, int height) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    // Taking the larger ratio makes the scaled source cover both sides. For example, 1920x1080
    // into 500x500 gives s = max(0.260, 0.463) = 0.463, so the source scales to about 889x500, and
    // ox ≈ 194.5 crops equal amounts from left and right.
    double s = std::max(double(width) / sw, double(height) / sh);
    double ox = (sw * s - width) / 2, oy = (sh * s - height) / 2;
    for (int y = 0; y < height; ++y) {
        // Maps the centre of the target pixel back into the source; the clamp keeps edge samples
        // inside it.
        double fy = std::clamp((y + 0.5 + oy) / s - 0.5, 0.0, double(sh - 1));
        // y1 stops at the last row, so the bottom edge samples itself rather than reading past the
        // image.
        int y0 = int(fy), y1 = std::min(y0 + 1, sh - 1);
        double wy = fy - y0;
        for (int x = 0; x < width; ++x) {
            double fx = std::clamp((x + 0.5 + ox) / s - 0.5, 0.0, double(sw - 1));
            int x0 = int(fx), x1 = std::min(x0 + 1, sw - 1);
            double wx = fx - x0;
            const uint8_t* p00 = src + size_t(y0) * stride + size_t(x0) * 4;
            const uint8_t* p01 = src + size_t(y0) * stride + size_t(x1) * 4;
            const uint8_t* p10 = src + size_t(y1) * stride + size_t(x0) * 4;
            const uint8_t* p11 = src + size_t(y1) * stride + size_t(x1) * 4;
            uint8_t* d = &out[(size_t(y) * width + x) * 4];
            for (int k = 0; k < 4; ++k) {
                // Every channel, alpha included, is blended across x first and then across y.
                double top = p00[k] + (p01[k] - p00[k]) * wx;
                double bottom = p10[k] + (p11[k] - p10[k]) * wx;
                d[k] = uint8_t(std::lround(top + (bottom - top) * wy));
            }
        }
    }
    return std::make_shared<ImageData>(width, height, std::move(out), width * 4);
}

namespace {

// The plain colour or gradient that an opaque desktop window shows over `rect` (root pixels),
// read from its own pixels with its icons painted over; absent (with `why`) when no desktop
// window covers `rect` or it shows a picture. A desktop manager in colour mode publishes no root
// background (pcmanfm draws the colour into its window only).
std::optional<std::vector<uint32_t>> desktopWindowBackground(Connection& c, xcb_rectangle_t rect,
                                                             std::string& why) {
    // Set first so that falling off the end reports that no desktop window covered the display.
    why = "no desktop window covers the display";
    auto tree = pending(c.get(), xcb_query_tree(c, c.root()), xcb_query_tree_reply);
    if (!tree) return std::nullopt;
    // Query-tree children come bottom to top in stacking order, which is why the loop below walks
    // them in reverse.
    std::vector<xcb_window_t> tops(xcb_query_tree_children(tree.get()),
                                   xcb_query_tree_children(tree.get()) +
                                       xcb_query_tree_children_length(tree.get()));
    // Top to bottom; a window manager's frame holds the desktop window one level down.
    for (auto top = tops.rbegin(); top != tops.rend(); ++top) {
        // The candidates are the top-level window itself and its direct children.
        std::vector<xcb_window_t> candidates{*top};
        if (auto inner = pending(c.get(), xcb_query_tree(c, *top), xcb_query_tree_reply)) {
            const xcb_window_t* kids = xcb_query_tree_children(inner.get());
            candidates.insert(candidates.end(), kids,
                              kids + xcb_query_tree_children_length(inner.get()));
        }
        for (xcb_window_t w : candidates) {
            auto type = c.getProperty(w, c.atoms()._NET_WM_WINDOW_TYPE, 16);
            auto types = propertyValues32(type.get());
            if (!types || std::find(types->begin(), types->end(),
                                    c.atoms()._NET_WM_WINDOW_TYPE_DESKTOP) == types->end())
                continue;
            auto attrs =
                pending(c.get(), xcb_get_window_attributes(c, w), xcb_get_window_attributes_reply);
            auto geo = pending(c.get(), xcb_get_geometry(c, w), xcb_get_geometry_reply);
            auto at = pending(c.get(), xcb_translate_coordinates(c, w, c.root(), 0, 0),
                              xcb_translate_coordinates_reply);
            // Any failed reply or an unmapped window moves on to the next candidate.
            if (!attrs || !geo || !at || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            // A 32-bit desktop window may be see-through: its pixels are not what is seen.
            if (geo->depth != 24) continue;
            // Converts rect to the window's own coordinates; the window must contain all of it.
            // For example, a desktop window at root (0,0) and rect x=1920 gives x=1920 inside the
            // window.
            const int x = rect.x - at->dst_x, y = rect.y - at->dst_y;
            if (x < 0 || y < 0 || x + rect.width > geo->width || y + rect.height > geo->height)
                continue;
            auto img = pending(c.get(),
                               xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(x),
                                             int16_t(y), rect.width, rect.height, ~0u),
                               xcb_get_image_reply);
            // At depth 24 each pixel takes 4 bytes. Any other length ends the search instead of
            // trying the next window.
            if (!img || size_t(xcb_get_image_data_length(img.get())) !=
                            size_t(rect.width) * size_t(rect.height) * 4) {
                why = "the desktop window's pixels cannot be read";
                return std::nullopt;
            }
            auto plain = plainBackground(xcb_get_image_data(img.get()), rect.width, rect.height,
                                         size_t(rect.width) * 4);
            // An absent result carries its own reason, replacing the earlier one.
            if (!plain) why = "the desktop window shows neither a plain colour nor a gradient";
            return plain;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Image> X11ScreenCapture::captureWallpaper(DisplayID display, int width, int height,
                                                        std::string* error) {
    // The reason is written only when the caller passed somewhere to put it.
    auto fail = [error](std::string why) -> std::optional<Image> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (width <= 0 || height <= 0) return fail("empty target size");
    std::string err;
    // An empty display name passes nullptr, and Connection::open then takes the default display.
    auto opened = Connection::open(display_.empty() ? nullptr : display_.c_str(), &err);
    if (!opened) return fail(err);
    Connection& c = **opened;
    const Atoms& a = c.atoms();

    xcb_pixmap_t pixmap = 0;
    // _XROOTPMAP_ID is tried first and ESETROOT_PMAP_ID second; a zero id counts as no pixmap.
    for (xcb_atom_t atom : {a._XROOTPMAP_ID, a.ESETROOT_PMAP_ID}) {
        auto r = c.getProperty(c.root(), atom, 1);
        if (auto v = propertyValues32(r.get()); v && !v->empty() && (*v)[0]) {
            pixmap = (*v)[0];
            break;
        }
    }
    // The monitor's rectangle in root pixels.
    xcb_rectangle_t rect{0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels};
    bool found = false;
    if (auto m = pending(c.get(), xcb_randr_get_monitors(c, c.root(), 1),
                         xcb_randr_get_monitors_reply)) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            auto* info = it.data;
            // A monitor is identified by its first output, or by its name atom when it has no
            // outputs, and the match is against the requested display.
            DisplayID id = xcb_randr_monitor_info_outputs_length(info)
                               ? DisplayID(xcb_randr_monitor_info_outputs(info)[0])
                               : DisplayID(info->name);
            if (id == display) {
                rect = {info->x, info->y, info->width, info->height};
                found = true;
                break;
            }
        }
    }
    // Without a match the capture fails rather than falling back to the whole root.
    if (!found) return fail("no display " + std::to_string(display));

    if (!pixmap) {
        // A plain colour or gradient is a picture too.
        std::string why;
        if (auto plain = desktopWindowBackground(c, rect, why))
            return scaleToCover(reinterpret_cast<const uint8_t*>(plain->data()), rect.width,
                                rect.height, rect.width * 4, width, height);
        return fail("the root window has no background pixmap, and " + why);
    }
    // The pixmap belongs to another client and may already be freed; geometry failing shows that.
    auto geo = pending(c.get(), xcb_get_geometry(c, pixmap), xcb_get_geometry_reply);
    if (!geo) return fail("the root background pixmap is gone");

    int pw = geo->width, ph = geo->height, depth = geo->depth;
    int bpp = 0;
    // The setup's pixmap formats give the bits per pixel for this depth, and only 32 bpp is
    // handled, so every pixel below is 4 bytes.
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) bpp = f.data->bits_per_pixel;
    if ((depth != 24 && depth != 32) || bpp != 32)
        return fail("unsupported root pixmap depth " + std::to_string(depth));

    // A background smaller than the monitor is tiled, as the server draws it.
    bool covers =
        rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= pw && rect.y + rect.height <= ph;
    // When the pixmap covers the monitor, only that region is fetched; otherwise the whole pixmap
    // is fetched for tiling.
    int gx = covers ? rect.x : 0, gy = covers ? rect.y : 0;
    int gw = covers ? rect.width : pw, gh = covers ? rect.height : ph;
    auto img = pending(c.get(),
                       xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(gx), int16_t(gy),
                                     uint16_t(gw), uint16_t(gh), ~0u),
                       xcb_get_image_reply);
    if (!img) return fail("cannot read the root background pixmap");
    const uint8_t* data = xcb_get_image_data(img.get());
    size_t len = size_t(xcb_get_image_data_length(img.get()));
    // The copy below reads gw*gh*4 bytes, so a shorter reply is refused.
    if (len < size_t(gw) * size_t(gh) * 4) return fail("short image from the X server");

    int mw = rect.width, mh = rect.height;
    std::vector<uint8_t> region(size_t(mw) * size_t(mh) * 4);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            // Applying the modulo twice wraps negative offsets too. For example, pw=100 and
            // rect.x=-30 at x=0 gives (-30 % 100 + 100) % 100 = 70.
            int sx = covers ? x : ((rect.x + x) % pw + pw) % pw;
            int sy = covers ? y : ((rect.y + y) % ph + ph) % ph;
            const uint8_t* s = data + (size_t(sy) * gw + sx) * 4;
            uint8_t* d = &region[(size_t(y) * mw + x) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // At depth 24 the fourth byte carries no alpha, so the pixel is made opaque.
            d[3] = depth == 32 ? s[3] : 255;
        }
    }
    return scaleToCover(region.data(), mw, mh, mw * 4, width, height);
}

} // namespace lumora::x11
