#pragma once
// Finding the desktop icons in a desktop window that paints wallpaper and icons together
// (pcmanfm --desktop, xfdesktop, caja, nemo): such a window is opaque, so a wallpaper window
// below it is never seen. Our desktop-level windows then sit above it with holes where the
// window shows anything other than the root background (the wallpaper the icon manager also
// publishes as _XROOTPMAP_ID): its icons, their labels, a selection or a rubber band.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#include <xcb/xproto.h>

namespace lumora::x11 {

struct IconCutout {
    // Rectangles in the window's pixels, banded (sorted by y, then x, equal heights per band).
    std::vector<xcb_rectangle_t> holes;
    // Share of the window's area the holes cover, 0…1.
    double coverage = 0;
};

// Compares two images of the same size, 32 bits per pixel (the top byte ignored), rows of
// `stride` bytes: `window` is what the desktop window shows, `background` the root background
// under it. Every differing pixel lies in a hole, and so does every gap between them narrower
// than 2 · `grow` + 1 pixels (in x or y); nothing else does.
IconCutout findIconCutout(const uint8_t* window, const uint8_t* background, int width, int height,
                          size_t stride, int grow);

// What a desktop window shows behind its icons when it paints a plain colour or a gradient (a
// desktop manager in colour mode publishes no root background to compare with): every row (one
// colour, or a vertical gradient) or every column (a horizontal gradient) has one colour, but
// where icons lie. `pixels` as above. The background as 0xffRRGGBB pixels, row by row, with the
// icons painted over in their row's or column's colour; absent when neither way explains at
// least `minShare` of the pixels (a picture, not a plain background).
std::optional<std::vector<uint32_t>> plainBackground(const uint8_t* pixels, int width, int height,
                                                     size_t stride, double minShare = 0.6);

} // namespace lumora::x11
