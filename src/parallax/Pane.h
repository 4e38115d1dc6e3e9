#pragma once
// One display's parallax wallpaper: a window just below the desktop icons covering the display,
// a layer tree showing the wallpaper larger than the display, and the motion state that moves
// and tilts it after the pointer. It also carries its image state (loaded, loading, failed,
// blurred) and its icons cover, which share its geometry and image.
//
// Panes are owned by the driver through shared pointers; background work refers to a pane
// weakly (`weak_from_this()`), so a closed pane simply drops late results. Main thread only.

#include "core/Image.h"
#include "core/Layer.h"
#include "parallax/Motion.h"
#include "platform/Screen.h"
#include "platform/WindowServer.h"

#include <memory>
#include <optional>
#include <string>

namespace lumora {

class Store;

class Pane : public std::enable_shared_from_this<Pane> {
public:
    // Builds the pane for a screen from the settings: the window (not shown until its first
    // image arrives), its layers, and the geometry.
    Pane(const Screen& screen, const Store& settings);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // --- fields, in declaration order ------------------------------------------------------
    const Screen screen;
    const DisplayID displayID;            // 0 when the screen has none
    const std::unique_ptr<Window> window; // the pane window
    const LayerPtr root;                  // the window's content layer: clips, opaque black
    const LayerPtr img;                   // the wallpaper image layer, child of root
    Options opts;                         // from the `preset` setting
    bool opposite = true;
    bool perspective = false;
    double degrees = 0;
    const double w, h;           // display size in points (the screen frame at creation)
    const double scale;          // the screen's backing scale factor
    int cacheW = 0, cacheH = 0;  // pixel size of the wallpaper image this pane wants
    double zoom = 1;             // covering zoom for the tilt; 1 without tilt
    double x = 0, y = 0;         // points: current offset of the image centre
    double vx = 0, vy = 0;       // points per second
    double accX = 0, accY = 0;   // normalised: accepted motion target (after the leash)
    double tiltX = 0, tiltY = 0; // normalised tilt in [−1, 1]
    double tvx = 0, tvy = 0;     // tilt velocities
    double subX = 0, subY = 0;   // points: offset last applied to the layers
    double subTX = 0, subTY = 0; // tilt last applied to the layers
    bool paused = false;         // a full-screen window covers the display
    bool dirty = true;           // the layers must be laid out again
    bool visible = false;        // the pane has shown its first image

    // Image state.
    std::optional<std::string> loadedKey, pendingKey, failedKey;
    int generation = 0;
    Image blurSource;         // null = none: the sharp image reduced by blurSourceFactor
    Image blurSharp;          // the sharp image while its reduction runs in the background
    int blurSourceFactor = 1; // 1, 2, 4, 8 or 16
    int blurRadius = 0;       // points: the blur in effect
    int blurGen = 0;
    bool loading = false;
    // Why the pane has no picture of the display's current wallpaper (none was found, or it
    // cannot be loaded); empty while it has one. The cover never shows another picture.
    std::string noPicture;
    std::string noPictureReported; // the reason last logged for the icons

    // Icons cover.
    bool iconsHidden = false;
    double lastShown = 0; // media time, seconds
    std::unique_ptr<Window> coverWin;
    LayerPtr coverRoot, coverImg;
    double coverAlpha = 0;
    bool coverShown = false;
    bool fading = false;
    double fadeFrom = 0, fadeTo = 0, fadeDur = 0, fadeStart = 0; // opacities, seconds, media time

    // --- derived ---------------------------------------------------------------------------
    bool usesPerspective() const { return perspective && degrees > 0; }
    bool isMoving() const;
    // Every spring sits exactly on the target of the accepted position, without velocity, and the
    // layers show it: advance() would change nothing and report no change, however long the step.
    bool atRest() const;

    // --- geometry and motion ---------------------------------------------------------------
    // Recomputes the wanted image size, the image bounds and the covering zoom.
    void configureGeometry();
    // Takes over changed settings; the next advance() reports a change.
    void update(const Store& settings);
    // Feeds the pointer's normalised position (x right, y down, −1…1 across the display).
    void accept(double nx, double ny);
    // Advances the springs by elapsedMs (long gaps count as 50 ms); true when the layers need
    // a new layout.
    bool advance(double elapsedMs);
    // Writes position and transforms into the layers (and the cover's), in one transaction.
    void applyLayout();
    // Removes the cover and takes the window down.
    void close();

    // --- image and blur --------------------------------------------------------------------
    // Resolves the display's wallpaper and starts a load when its key changed.
    void refreshImage(const Store& settings);
    // Puts a freshly loaded image on screen.
    void install(Image image);
    // Reacts to a changed blurRadius.
    void applyContents();
    // Records why the pane has no current picture ("" once it has one) and shows or hides the
    // cover accordingly.
    void setNoPicture(std::string why);
    // The pane shows a picture of the display's current wallpaper.
    bool hasPicture() const { return visible && noPicture.empty(); }

    // --- icons cover -----------------------------------------------------------------------
    void ensureCover();
    void removeCover();
    void setCoverAlpha(double a);
    void setIconsHidden(bool hidden, double fadeMs);
    // Logs once per reason that the icons stay visible because the pane has no picture.
    void reportNoPicture();
    // Steps the cover fade to media time `now`; whether a fade was running.
    bool stepFade(double now);
};

} // namespace lumora
