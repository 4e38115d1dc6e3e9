#pragma once
// Where each of our windows goes on a Wayland desktop: the layer-shell layer for its window
// level, its namespace, whether it takes the pointer, and into which surfaces it is cut. The one
// place that knows these rules; the window and the window server only apply them.

#include "platform/WindowServer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::wayland {

// zwlr_layer_shell_v1.layer values.
enum class ShellLayer : uint32_t { Background = 0, Bottom = 1, Top = 2, Overlay = 3 };

// The compositor families whose rules differ.
enum class CompositorKind {
    Generic, // sway and the wlroots family, Hyprland, niri, COSMIC
    KWin,    // KDE Plasma: plasmashell's desktop surface covers the background layer
};

struct SurfaceRole {
    ShellLayer layer = ShellLayer::Overlay;
    std::string nameSpace; // "lumora-corners", "lumora-wallpaper"...
    // The surface's input region is the whole surface (it reports the pointer over it and takes
    // its clicks); else it is empty and the pointer and clicks go to what lies below.
    bool takesPointer = false;
    // The window may be shown by small surfaces around its painted corners (surfaceBoxes);
    // else by one surface over the whole window while anything is painted. The cursor trail's
    // drawing moves every frame: surfaces cut to it would be made anew each frame, and each new
    // one shows nothing before the compositor's configure.
    bool cutToCorners = true;
};

// `title` is the window's WindowConfig title ("Lumora corners"): the namespace is "lumora-"
// followed by the rest of it in lower case, words joined by '-'.
//
// Levels: the wallpaper (below the desktop icons) to the bottom layer, above the desktop's own
// wallpaper tool on the background layer (and above Plasma's desktop on KWin); desktop-level
// covers and veils to the bottom layer too; normal and floating levels to the top layer; docks,
// pop-ups and shielding windows (corners, the cursor trail) to the overlay layer. A window below
// the desktop icons takes the pointer where the compositor shows no desktop of its own, so that the
// pointer is known over the bare desktop; on KWin it would take Plasma's desktop clicks and stays
// transparent to input. Every other window follows its ignoresMouse. Only the cursor trail
// ("Lumora cursor trail") is never cut to its corners.
SurfaceRole surfaceRole(WindowLevel level, bool ignoresMouse, const std::string& title,
                        CompositorKind kind);

// Pixels per logical pixel for a surface's buffers (shown at its logical size through the
// viewport): the scale the compositor prefers for that surface (wp_fractional_scale_v1) once it
// has said so; before that, where the compositor offers fractional scales, the output's pixels
// per logical pixel (`outputScale`, from its mode and logical size: what it will prefer); without
// them, the output's integer wl_output scale, which the compositor scales down itself.
double surfaceScale(std::optional<double> preferred, bool fractionalOffered, double outputScale,
                    int integerScale);

// A rectangle of whole pixels, origin top-left, y down.
struct PixelBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The surfaces a window of width x height pixels is shown with, given its drawn pixels
// (premultiplied BGRA, rows of `stride` bytes): the bounding box of the painted pixels in each
// quarter of the window when those boxes together cover less than a quarter of it (the rounded
// corners: four small surfaces, so the compositor blends no full-screen surface and full-screen
// windows can go straight to the display), else the whole window. A window with nothing painted
// gets no surface at all (none: the compositor has nothing to blend). Boxes are returned
// top-left, top-right, bottom-left, bottom-right; empty ones are left out.
std::vector<PixelBox> surfaceBoxes(const uint8_t* pixels, int width, int height, int stride);

} // namespace lumora::wayland
