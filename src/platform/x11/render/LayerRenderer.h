#pragma once
// Draws a Layer tree into an X window with the RENDER extension (Cairo rasterises paths into
// alpha masks). Server-side pictures for images and masks are cached across frames, so a frame
// that only moves layers sends transforms, not pixels.

#include "core/Layer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

namespace lumora {

class LayerRenderer {
public:
    // The connection belongs to the caller and outlives the renderer; main thread only.
    LayerRenderer(xcb_connection_t* c, const xcb_screen_t* screen);
    ~LayerRenderer();
    LayerRenderer(const LayerRenderer&) = delete;
    LayerRenderer& operator=(const LayerRenderer&) = delete;

    // Draws `root` into `window` (a window of a 32-bit ARGB visual, pixelWidth x pixelHeight
    // pixels), with `scale` pixels per point, at media time `now`. Returns true while a timed
    // effect (a contents cross-fade, a filter settling after motion) still needs frames: the
    // caller calls again on the next frame.
    bool render(xcb_window_t window, int pixelWidth, int pixelHeight, double scale,
                const Layer& root, double now);
    // The pixels of the last frame drawn into `window` whose alpha is at least one half, as a
    // depth-1 pixmap of the frame's pixel size (1 = covered). The renderer owns it; it stays
    // valid until forget(window). 0 when no frame was drawn or the server lacks the A1 format.
    xcb_pixmap_t coverageBitmap(xcb_window_t window);
    // Releases what the renderer keeps for `window`; call before the window is destroyed.
    void forget(xcb_window_t window);
    // A frame redraws only the pixels that the previous frame and it draw into; after this call
    // (the window's contents were lost: exposed, mapped again) the next one draws everything.
    void redrawAll(xcb_window_t window);

    // Draws each frame into an off-screen picture and copies it to the window in one request
    // (the default), so a compositor never shows a half-drawn frame. Off: straight into the
    // window, for measurements.
    void setBuffered(bool on);

    // How a perspective warp of contents is drawn. The defaults keep a moving tilt smooth and
    // draw it exactly once it holds still; the alternatives are there to be measured.
    struct WarpOptions {
        // Cut the warp into pieces each drawn with an affine map, else with the exact
        // projective map (fewer pieces, but the server divides per pixel).
        bool affinePieces = true;
        // Sampling while the warp changes from frame to frame (a still warp is drawn bilinear):
        // Measured chooses bilinear while the server draws such frames well within the frame
        // interval, else the nearest texel (WarpFilter.h); the others fix the choice.
        enum class Moving { Measured, Nearest, Bilinear };
        Moving moving = Moving::Measured;
    };
    void setWarpOptions(const WarpOptions& options);

    // The interval in seconds at which frames of a moving warp are drawn (the display's
    // refresh interval); what measured frames are judged against. 1/60 until set.
    void setFrameInterval(double seconds);
    // Frames that draw a warp end with a round trip whose reply tells when the server had done
    // them. Until then the window's next frames are not drawn (render() returns false and draws
    // nothing): a server slower than the frames asked of it draws the latest state next instead
    // of a queue of stale ones, and writing to it never blocks the caller. Takes in the replies
    // that have come back, without waiting for any, and calls `done` for each window that had
    // a frame left undrawn meanwhile; call after the connection's events were read (a frame
    // also does it first).
    void collectFrameTimes();
    void setFrameDone(std::function<void(xcb_window_t)> done);

    // Work done so far and what is held on the server, for tests and measurements.
    struct Stats {
        uint64_t imageUploads = 0;
        uint64_t frames = 0;
        uint64_t fullFrames = 0; // frames that redrew the whole window
        uint64_t maskRasterizations = 0;
        size_t cachedImages = 0;
        size_t cachedImageBytes = 0;
        // Frames of a moving warp by the filter they sampled with; frames that drew a warp and
        // whose time was measured (a reply, or the next frame of the window came first).
        uint64_t movingBilinearFrames = 0;
        uint64_t movingNearestFrames = 0;
        uint64_t measuredFrames = 0;
        // Frames not drawn because the window's last one was still being drawn.
        uint64_t skippedFrames = 0;
        // The last measured frame's time in seconds (0 before the first).
        double lastFrameSeconds = 0;
        // What the next moving frame samples with under Moving::Measured.
        bool movingBilinear = true;
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
