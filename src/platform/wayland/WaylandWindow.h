#pragma once
// One of our windows on a Wayland desktop: layer surfaces on the output under the window's
// frame, showing the window's layer tree.
//
// The tree is drawn into client memory and handed over in wl_shm buffers, only the changed
// area damaged, and only when the compositor has shown the previous frame (a frame callback):
// a surface the compositor does not show is not drawn. A tree that is a panned image (the
// parallax wallpaper) is uploaded once and moved by the viewport's source rectangle, so that
// a moving wallpaper costs no drawing at all. A window whose drawing lies in its corners only
// (the rounded corners) is shown by up to four small surfaces, one per corner (SurfaceRoles.h).

#include "platform/WindowServer.h"
#include "platform/wayland/ShmPool.h"
#include "platform/wayland/SurfaceRoles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_surface;
struct wl_callback;
struct wp_viewport;
struct zwlr_layer_surface_v1;

namespace lumora::wayland {

class WaylandWindowServer;

class WaylandWindow : public Window, public LayerHost {
public:
    WaylandWindow(WaylandWindowServer& server, const WindowConfig& config, WindowNumber number);
    ~WaylandWindow() override;

    WindowNumber number() const override { return number_; }
    LayerPtr rootLayer() override { return root_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override;
    WindowLevel level() const override { return level_; }
    void setLevel(WindowLevel level) override;
    bool ignoresMouse() const override { return ignoresMouse_; }
    void setIgnoresMouse(bool ignores) override;
    // Compositors keep layer surfaces in their screenshots; nothing to ask for.
    void setSharingNone(bool) override {}
    bool isVisible() const override { return visible_; }
    void orderFront() override;
    void orderOut() override;
    // A client cannot place a layer surface relative to another client's window: ordered
    // against one, the window has no surface of its own and is drawn by the window server's
    // stacked surfaces, clipped to what it shows in its place (StackedSurfaces.h). Ordered
    // against a window of ours, it goes to the front of its layer.
    void orderAbove(WindowNumber other) override;
    void orderBelow(WindowNumber other) override;
    void close() override;

    void layersChanged() override;

    // The outputs changed: the window is placed again on the output under its frame.
    void outputsChanged();
    // Where `surface`, one of this window's, has its top-left corner in the compositor's
    // logical space; absent when the surface is not this window's.
    std::optional<Point> surfaceOrigin(const wl_surface* surface) const;
    const std::string& title() const { return title_; }

    // The other application's window this one is ordered against; absent when it is shown by
    // surfaces of its own.
    struct Anchor {
        WindowNumber window = 0;
        bool below = false;
    };
    const std::optional<Anchor>& anchor() const { return anchor_; }
    // The window's tree drawn at full alpha, `scale` pixels per point (premultiplied BGRA,
    // rows of `width` pixels); drawn again only when the tree, the frame or the scale changed.
    struct Canvas {
        const uint8_t* pixels = nullptr;
        int width = 0, height = 0;
    };
    Canvas stackedCanvas(double scale);
    // Where the stacked window asks for the blur behind it: logical pixels from its top-left
    // corner. Read with the canvas (kept with it); empty where it has no blur layer or the
    // compositor cannot blur.
    const std::vector<PixelBox>& blurBoxes() const { return blurBoxes_; }

    struct Stats {
        uint64_t commits = 0;      // surface commits with new contents
        uint64_t drawnFrames = 0;  // frames whose layer tree was drawn into client memory
        uint64_t pannedFrames = 0; // frames shown by the viewport alone
        uint64_t pixelBytes = 0;   // bytes written into shared buffers
        uint64_t imageUploads = 0; // panned images copied into a shared buffer
        uint64_t warpedPixels = 0; // pixels the projective warp drew
        double drawSeconds = 0;    // time spent drawing layer trees
        size_t surfaces = 0;       // layer surfaces now
        double scale = 1;          // pixels per logical pixel of the drawn buffers
    };
    Stats stats() const;

    struct Part;

private:
    void scheduleRender();
    void render();
    void dropParts();
    void present(Part& part);
    void frameDone(Part& part);
    void configured(Part& part, uint32_t serial);
    // The compositor's preferred scale for the window's surfaces (all on one output).
    void preferredScaleIs(double scale);
    void closedByCompositor(Part& part);
    void applyInputRegion(Part& part);
    void orderAgainst(WindowNumber other, bool below);
    ShellLayer shellLayer() const;
    // Whether this window's one surface can hold others above it as subsurfaces, and the
    // window whose surface this one's goes above (the lowest of ours below it on its layer and
    // output); null when it needs a layer surface of its own.
    bool canBeBase() const;
    WaylandWindow* findBase() const;
    void baseAppeared();

    WaylandWindowServer& server_;
    const WindowNumber number_;
    LayerPtr root_;
    Rect frame_;
    double alpha_ = 1;
    WindowLevel level_;
    bool ignoresMouse_ = true;
    bool visible_ = false;
    bool closed_ = false;
    std::string title_;
    std::optional<Anchor> anchor_;
    WaylandWindow* base_ = nullptr; // the window whose surface ours are subsurfaces of
    double canvasScale_ = 0;        // the scale the stacked canvas was drawn at (0: none)
    std::vector<PixelBox> blurBoxes_;

    // Drawing state.
    bool dirty_ = true;
    bool renderPosted_ = false;
    std::vector<std::unique_ptr<Part>> parts_;
    uint32_t outputName_ = 0;
    double scale_ = 1;                     // the scale drawn at
    std::optional<double> preferredScale_; // the compositor's, for surfaces on outputName_
    bool firstFrameShown_ = false;         // a frame callback came for the surfaces now
    std::vector<uint8_t> canvas_;          // the whole window drawn, when it is drawn
    int canvasWidth_ = 0;                  // its width in pixels
    // The pixels the tree painted when the canvas was last drawn (paintedBox), when known.
    std::optional<PixelBox> lastPainted_;
    Stats stats_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    friend struct PartListeners;
};

} // namespace lumora::wayland
