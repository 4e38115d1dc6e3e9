#include "platform/x11/DesktopCutouts.h"

#include "core/Log.h"
#include "platform/x11/IconCutout.h"
#include "platform/x11/X11Window.h"

#include <algorithm>
#include <optional>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace lumora::x11 {

namespace {

// Whether `t` paints its own wallpaper over a whole monitor.
bool paintsWallpaper(const TopWindow& t, const std::vector<Monitor>& monitors) {
    if (!t.mapped || !t.typeDesktop) return false;
    if (t.depth == 0 || t.depth == 32) return false; // not read yet, or may be see-through
    int x0 = t.x, y0 = t.y, x1 = x0 + t.width + 2 * t.border, y1 = y0 + t.height + 2 * t.border;
    for (const Monitor& m : monitors)
        if (x0 <= m.rect.x && y0 <= m.rect.y && x1 >= m.rect.x + m.rect.width &&
            y1 >= m.rect.y + m.rect.height)
            return true;
    return false; // a desktop widget, not the wallpaper
}

} // namespace

DesktopCutouts::DesktopCutouts(Connection& c, RunLoop& loop, std::function<void()> changed)
    : c_(c), loop_(loop), changed_(std::move(changed)) {}

DesktopCutouts::~DesktopCutouts() {
    release();
}

bool DesktopCutouts::paints(xcb_window_t top) const {
    return std::any_of(desktops_.begin(), desktops_.end(),
                       [&](const Desktop& d) { return d.top == top; });
}

void DesktopCutouts::sync(const WindowTree& tree, const std::vector<Monitor>& monitors,
                          const std::function<bool(xcb_window_t)>& isOurs) {
    std::vector<const TopWindow*> found;
    for (xcb_window_t id : tree.stack()) {
        const TopWindow* t = tree.find(id);
        if (!isOurs(id) && paintsWallpaper(*t, monitors)) found.push_back(t);
    }
    bool same = std::equal(found.begin(), found.end(), desktops_.begin(), desktops_.end(),
                           [](const TopWindow* t, const Desktop& d) {
                               // A new window with the id of the old one (a desktop manager that
                               // started again) has a new serial: its pixels and damage are its
                               // own.
                               return d.top == t->id && d.serial == t->serial &&
                                      d.drawable == (t->client ? t->client : t->id);
                           });
    if (same) return;
    release();
    if (found.empty()) return;

    owner_ = !found.front()->wmClass.empty() ? found.front()->wmClass : found.front()->instance;
    for (const TopWindow* t : found) {
        Desktop d;
        d.top = t->id;
        d.serial = t->serial;
        d.drawable = t->client ? t->client : t->id;
        // Kept off screen by the server, the window's own pixels can be read whatever lies
        // above it (a compositor has usually redirected its frame already).
        if (c_.hasComposite)
            c_.quiet(
                xcb_composite_redirect_window(c_, d.drawable, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (c_.hasDamage) {
            d.damage = Damage(c_, xcb_generate_id(c_));
            c_.quiet(xcb_damage_create(c_, d.damage.get(), d.drawable,
                                       XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
        }
        desktops_.push_back(std::move(d));
    }
    refresh(true);
    if (!c_.hasDamage)
        poll_ = loop_.every(3, [this] {
            uint64_t generation = generation_;
            refresh(true);
            if (generation != generation_) changed_();
        });
}

void DesktopCutouts::release() {
    poll_.reset();
    if (refresh_) refresh_->cancel();
    refresh_.reset();
    for (Desktop& d : desktops_) {
        // The window may be gone, and its damage object with it.
        if (d.damage) c_.quiet(xcb_damage_destroy(c_, d.damage.release()));
        if (c_.hasComposite)
            c_.quiet(
                xcb_composite_unredirect_window(c_, d.drawable, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }
    if (!desktops_.empty()) ++generation_;
    desktops_.clear();
    holes_.clear();
    usable_ = false;
    logged_ = false;
}

void DesktopCutouts::refresh(bool full) {
    if (refresh_) refresh_->cancel();
    refresh_.reset();
    fullPending_ = false;
    if (desktops_.empty()) return;
    const Atoms& a = c_.atoms();
    const char* why = nullptr;
    uint32_t background = 0;
    {
        auto p = c_.getProperty(c_.root(), a._XROOTPMAP_ID, 1);
        auto e = c_.getProperty(c_.root(), a.ESETROOT_PMAP_ID, 1);
        auto v = propertyValues32(p.get());
        if (!v || v->empty() || !(*v)[0]) v = propertyValues32(e.get());
        if (v && !v->empty()) background = (*v)[0];
    }
    if (!c_.hasComposite)
        why = "the server cannot keep it off screen (no Composite extension)";
    else if (!c_.hasXFixes)
        why = "the server cannot shape windows (no XFixes extension)";
    else if (!background)
        why = "no root background image (_XROOTPMAP_ID) to compare it with";
    if (!usable_) full = true;

    constexpr int grow = 1;
    std::vector<xcb_rectangle_t> holes;
    double worst = 0;
    for (Desktop& d : desktops_) {
        if (why) break;
        // The rows that changed since the last read: all of them, or those of the damage the
        // window reported (taken before reading, so that a change during the read is
        // reported again).
        std::optional<xcb_rectangle_t> changed;
        if (d.damage) {
            Region parts(c_, {});
            c_.quiet(xcb_damage_subtract(c_, d.damage.get(), XCB_NONE, parts.get()));
            changed = parts.extents();
        }
        auto geo = pending(c_.get(), xcb_get_geometry(c_, d.drawable), xcb_get_geometry_reply);
        auto at = pending(c_.get(), xcb_translate_coordinates(c_, d.drawable, c_.root(), 0, 0),
                          xcb_translate_coordinates_reply);
        if (!geo || !at) {
            why = "its window vanished";
            break;
        }
        xcb_rectangle_t rect{at->dst_x, at->dst_y, geo->width, geo->height};
        bool whole = full || !d.read || rect.x != d.rect.x || rect.y != d.rect.y ||
                     rect.width != d.rect.width || rect.height != d.rect.height || !changed;
        d.rect = rect;
        int w = rect.width, h = rect.height;
        int y0 = 0, y1 = h;
        if (!whole && changed->width && changed->height) {
            // A changed pixel can open or close holes up to 2 · grow rows away.
            y0 = std::clamp(int(changed->y) - 2 * grow, 0, h);
            y1 = std::clamp(int(changed->y) + int(changed->height) + 2 * grow, 0, h);
        } else if (!whole) {
            y1 = 0; // nothing changed
        }
        if (y1 > y0) {
            // Read the changed rows across the whole width, with enough rows around them for
            // the holes inside them to come out as from a whole read.
            int r0 = std::max(0, y0 - 2 * grow - 1), r1 = std::min(h, y1 + 2 * grow + 1);
            int rows = r1 - r0;
            auto shown = pending(c_.get(),
                                 xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d.drawable, 0,
                                               int16_t(r0), uint16_t(w), uint16_t(rows), ~0u),
                                 xcb_get_image_reply);
            auto under =
                pending(c_.get(),
                        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, background, rect.x,
                                      int16_t(rect.y + r0), uint16_t(w), uint16_t(rows), ~0u),
                        xcb_get_image_reply);
            size_t bytes = size_t(w) * size_t(rows) * 4;
            // Depths 24 and 32 both keep 8-bit red, green and blue in 32-bit pixels; only the
            // top byte differs (unused, or alpha), and the comparison ignores it. xfdesktop
            // publishes a 32-bit root background under its 24-bit desktop window.
            auto rgb32 = [](uint8_t depth) { return depth == 24 || depth == 32; };
            if (!shown || !under || !rgb32(shown->depth) || !rgb32(under->depth) ||
                size_t(xcb_get_image_data_length(shown.get())) != bytes ||
                size_t(xcb_get_image_data_length(under.get())) != bytes) {
                why = "its pixels and the root background image cannot be read alike";
                break;
            }
            IconCutout cutout =
                findIconCutout(xcb_get_image_data(shown.get()), xcb_get_image_data(under.get()), w,
                               rows, size_t(w) * 4, grow);
            // Keep the old holes outside [y0, y1), take the new ones inside.
            std::vector<xcb_rectangle_t> next;
            auto clipped = [&](xcb_rectangle_t r, int top, int bottom) {
                int a0 = std::max(int(r.y), top), a1 = std::min(int(r.y) + int(r.height), bottom);
                if (a1 > a0) next.push_back({r.x, int16_t(a0), r.width, uint16_t(a1 - a0)});
            };
            for (xcb_rectangle_t r : d.holes) {
                clipped(r, 0, y0);
                clipped(r, y1, h);
            }
            for (xcb_rectangle_t r : cutout.holes) {
                r.y = int16_t(r.y + r0);
                clipped(r, y0, y1);
            }
            d.holes = std::move(next);
            d.read = true;
        }
        double area = 0;
        for (xcb_rectangle_t r : d.holes) {
            area += double(r.width) * r.height;
            r.x = int16_t(r.x + rect.x);
            r.y = int16_t(r.y + rect.y);
            holes.push_back(r);
        }
        worst = std::max(worst, w && h ? area / (double(w) * h) : 0.0);
    }
    // Icons cover a small part of a desktop; a window that differs from the root background
    // almost everywhere draws some other wallpaper, and cutting it out would show it whole.
    if (!why && worst > 0.5) why = "it shows another image than the root background";
    bool usable = !why;
    if (!usable) {
        holes.clear();
        for (Desktop& d : desktops_)
            d.read = false;
    }

    auto sameHoles = [&] {
        return holes.size() == holes_.size() &&
               std::equal(holes.begin(), holes.end(), holes_.begin(),
                          [](const xcb_rectangle_t& p, const xcb_rectangle_t& q) {
                              return p.x == q.x && p.y == q.y && p.width == q.width &&
                                     p.height == q.height;
                          });
    };
    if (usable != usable_ || !sameHoles()) ++generation_;
    if (!logged_ || usable != usable_) {
        const char* owner = owner_.c_str();
        if (usable)
            logf("X11: the desktop window of %s paints its own wallpaper; desktop-level windows "
                 "below the icons lie above it with its icons cut out",
                 owner);
        else
            logf("X11: the desktop window of %s paints its own wallpaper and its icons cannot be "
                 "cut out (%s); desktop-level windows below the icons stay hidden below it",
                 owner, why);
    }
    logged_ = true;
    usable_ = usable;
    holes_ = std::move(holes);
}

void DesktopCutouts::scheduleRefresh(double delay, bool full) {
    fullPending_ = fullPending_ || full;
    if (refresh_ && !refresh_->isCancelled()) return;
    // Icons redraw in bursts (a selection, a rubber band, a drag): read once it has settled.
    refresh_ = loop_.after(delay, [this] {
        refresh_.reset();
        uint64_t generation = generation_;
        refresh(fullPending_);
        if (generation != generation_) changed_();
    });
}

bool DesktopCutouts::handleDamage(const xcb_generic_event_t* e) {
    if (c_.hasDamage && (e->response_type & 0x7f) == c_.damageEventBase + XCB_DAMAGE_NOTIFY) {
        if (!desktops_.empty()) scheduleRefresh(0.15, false);
        return true;
    }
    return false;
}

void DesktopCutouts::backgroundChanged() {
    if (!desktops_.empty()) scheduleRefresh(0.1, true);
}

void DesktopCutouts::apply(X11Window& w, xcb_rectangle_t at, bool cut) {
    xcb_window_t id = w.number();
    uint64_t want = cut ? generation_ : 0;
    auto it = applied_.find(id);
    if ((it == applied_.end() ? 0 : it->second) == want) return;
    applied_[id] = want;
    if (!want) {
        w.setCutout(std::nullopt);
        return;
    }
    std::vector<xcb_rectangle_t> holes;
    holes.reserve(holes_.size());
    for (xcb_rectangle_t r : holes_) {
        r.x = int16_t(r.x - at.x);
        r.y = int16_t(r.y - at.y);
        holes.push_back(r);
    }
    w.setCutout(std::move(holes));
}

} // namespace lumora::x11
