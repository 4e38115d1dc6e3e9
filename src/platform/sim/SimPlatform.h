#pragma once
// The simulated platform: an in-memory window server, input, cursor, workspace, defaults and a
// virtual-time run loop. Tests drive it directly (add screens and windows, move the pointer,
// inject events, post notifications, advance time) and read back what the modules did.

#include "core/BackgroundQueue.h"
#include "core/VirtualRunLoop.h"
#include "platform/Platform.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumora::sim {

// ---------------------------------------------------------------------------------- defaults

class SimDefaultsDomain : public DefaultsDomain {
public:
    std::optional<DefaultsValue> object(const std::string& key) const override;
    void set(const std::string& key, const DefaultsValue& value) override;
    void remove(const std::string& key) override;

    std::map<std::string, DefaultsValue> values;
    int writes = 0; // set + remove calls
};

class SimDefaults : public DefaultsProvider {
public:
    SimDefaults();
    DefaultsDomain& standard() override { return *standard_; }
    std::shared_ptr<DefaultsDomain> suite(const std::string& name) override;
    bool flush() override {
        ++flushes;
        return true;
    }

    SimDefaultsDomain& standardDomain() { return *standard_; }
    // Creates (or returns) a suite that `suite(name)` will open.
    SimDefaultsDomain& addSuite(const std::string& name);
    // Names whose opening fails.
    std::set<std::string> unopenable;
    int flushes = 0;

private:
    std::shared_ptr<SimDefaultsDomain> standard_;
    std::map<std::string, std::shared_ptr<SimDefaultsDomain>> suites_;
};

// ------------------------------------------------------------------------------ window server

class SimWindowServer;

// One of our windows.
class SimWindow : public Window, public LayerHost {
public:
    SimWindow(SimWindowServer& server, WindowNumber number, const WindowConfig& config);
    ~SimWindow() override;

    WindowNumber number() const override { return number_; }
    LayerPtr rootLayer() override { return root_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override;
    WindowLevel level() const override { return level_; }
    void setLevel(WindowLevel level) override;
    bool ignoresMouse() const override { return ignoresMouse_; }
    void setIgnoresMouse(bool ignores) override { ignoresMouse_ = ignores; }
    void setSharingNone(bool none) override { sharingNone_ = none; }
    bool isVisible() const override { return visible_ && !closed_; }
    void orderFront() override;
    void orderOut() override;
    void orderAbove(WindowNumber other) override;
    void orderBelow(WindowNumber other) override;
    void close() override;

    void layersChanged() override { ++commits; }

    bool sharingNone() const { return sharingNone_; }
    bool isClosed() const { return closed_; }
    const std::string& title() const { return title_; }
    // What the window was last ordered relative to (for veils): +n above n, -n below n.
    std::optional<std::pair<WindowNumber, bool>> orderedRelativeTo; // (other, above)
    int orderFrontCount = 0;
    int commits = 0;

private:
    SimWindowServer& server_;
    WindowNumber number_;
    LayerPtr root_;
    Rect frame_;
    double alpha_ = 1;
    WindowLevel level_;
    bool ignoresMouse_ = true;
    bool sharingNone_ = false;
    bool visible_ = false;
    bool closed_ = false;
    std::string title_;
};

class SimWindowServer : public WindowServer {
public:
    SimWindowServer();
    ~SimWindowServer() override;

    std::vector<Screen> screens() const override { return screens_; }
    std::vector<WindowInfo> windowList(const WindowListOptions& options) const override;
    Point mouseLocation() const override {
        ++mouseLocationReads;
        return mouse_;
    }
    Subscription trackPointer(std::function<void()> moved) override {
        ++pointerTrackers;
        uint64_t id = nextTracker_++;
        trackers_.emplace(id, std::move(moved));
        std::weak_ptr<int> life = life_;
        return Subscription([this, life, id] {
            if (life.expired()) return;
            --pointerTrackers;
            trackers_.erase(id);
        });
    }
    uint64_t pointerSerial() const override { return canTrackPointer ? serial_ : ++serial_; }
    bool pointerEverywhere() const override { return knowsPointerEverywhere; }
    Subscription watchWindowList(std::function<void()> changed) override {
        return listWatchers_.subscribe(std::move(changed));
    }
    uint64_t windowListSerial() const override {
        return canWatchWindowList ? listSerial_ : ++listSerial_;
    }
    std::unique_ptr<Window> createWindow(const WindowConfig& config) override;
    int32_t processID() const override { return pid_; }
    Compositing compositing() const override { return compositingState; }

    // --- test controls ---
    // A compositor with backdrop blur by default; SimPlatform::setCompositing changes it and
    // announces the change.
    Compositing compositingState{true, true};
    void setScreens(std::vector<Screen> screens) {
        screens_ = std::move(screens);
        windowListChanged();
    }
    // A screen with an identifier, frame in AppKit coordinates.
    static Screen makeScreen(DisplayID id, Rect frame, double scale = 1, double fps = 60);
    void setMouseLocation(Point p) {
        mouse_ = p;
        ++serial_;
        auto trackers = trackers_; // a callback may end its own tracking
        for (auto& [id, fn] : trackers)
            if (trackers_.count(id)) fn();
    }
    // Pointer reads so far, live tracking tokens, and whether the serial follows the pointer
    // (false: it changes on every read, as on a platform that cannot tell).
    mutable int mouseLocationReads = 0;
    int pointerTrackers = 0;
    bool canTrackPointer = true;
    // False: the pointer is known over our own windows only (a Wayland compositor without a
    // pointer service).
    bool knowsPointerEverywhere = true;
    // Adds another application's window at the front (or at `index` from the front).
    void addWindow(WindowInfo info, std::optional<size_t> index = std::nullopt);
    void removeWindow(WindowNumber number);
    void updateWindow(const WindowInfo& info);
    // Other applications' windows, front to back.
    const std::vector<WindowInfo>& otherWindows() const { return others_; }
    // Changes other applications' windows (front to back) in place: fn(std::vector<WindowInfo>&).
    template <class F> void editWindows(F fn) {
        fn(others_);
        windowListChanged();
    }
    // Moves the serial on and tells the watchers on the next turn; every change of the list
    // (ours or another application's window, the screens) made through this class does it.
    void windowListChanged();
    // Whether the serial follows the list (false: it changes on every read and the watchers are
    // never told, as on a platform that cannot tell).
    bool canWatchWindowList = true;
    // Where the watchers are told (a later turn); without a loop they are told at once.
    void setRunLoop(RunLoop* loop) { loop_ = loop; }
    // Our live (not closed) windows, in creation order.
    std::vector<SimWindow*> ownWindows() const;
    std::vector<SimWindow*> visibleOwnWindows() const;
    SimWindow* ownWindow(WindowNumber n) const;
    int windowsCreated() const { return created_; }
    // The window list "cannot be read": it answers empty.
    void setFailWindowList(bool fail) {
        failWindowList_ = fail;
        windowListChanged();
    }
    mutable int windowListReads = 0; // windowList() calls

    // Internal, used by SimWindow.
    void registerWindow(SimWindow* w);
    void unregisterWindow(SimWindow* w);
    void bringToFront(SimWindow* w);

private:
    std::vector<Screen> screens_;
    std::vector<WindowInfo> others_;
    std::vector<SimWindow*> own_;     // creation order
    std::vector<WindowNumber> order_; // our visible windows, front to back
    Point mouse_;
    mutable uint64_t serial_ = 1;
    mutable uint64_t listSerial_ = 1;
    bool failWindowList_ = false;
    ChangeStream listWatchers_;
    bool listNoticePending_ = false;
    RunLoop* loop_ = nullptr;
    std::map<uint64_t, std::function<void()>> trackers_;
    uint64_t nextTracker_ = 1;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    int32_t pid_ = 4242;
    WindowNumber nextNumber_ = 1000;
    int created_ = 0;

    friend class SimWindow;
};

// ---------------------------------------------------------------------------------- input

class SimEvents : public EventMonitors {
public:
    Subscription addGlobalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;
    Subscription addLocalMonitor(EventMask mask, std::function<void(const Event&)> fn) override;
    // Delivers an event to matching monitors (global for other apps' windows, local for ours).
    void injectGlobal(const Event& e);
    void injectLocal(const Event& e);
    size_t globalMonitorCount() const;
    size_t localMonitorCount() const;

private:
    struct Monitor {
        uint64_t id;
        EventMask mask;
        std::function<void(const Event&)> fn;
    };
    Subscription add(std::vector<Monitor>& list, EventMask mask,
                     std::function<void(const Event&)> fn);
    void deliver(std::vector<Monitor>& list, const Event& e);
    std::shared_ptr<std::vector<Monitor>> global_ = std::make_shared<std::vector<Monitor>>();
    std::shared_ptr<std::vector<Monitor>> local_ = std::make_shared<std::vector<Monitor>>();
    uint64_t nextId_ = 1;
};

class SimCursor : public Cursor {
public:
    void hide() override {
        ++hideCalls;
        ++hideCount;
    }
    void show() override {
        ++showCalls;
        if (hideCount > 0) --hideCount;
    }
    bool isHidden() const override { return hideCount > 0; }
    bool canHide() const override { return hidable; }
    std::optional<CursorImage> currentImage() const override {
        ++imageReads;
        return image;
    }

    int hideCount = 0;
    mutable int imageReads = 0;
    int hideCalls = 0, showCalls = 0;
    std::optional<CursorImage> image;
    bool hidable = true;
};

// ------------------------------------------------------------------------------- workspace

class SimWorkspace : public Workspace {
public:
    explicit SimWorkspace(RunLoop& loop) : loop_(loop) {}
    Subscription observe(Notification n, std::function<void()> handler) override;
    std::optional<int32_t> frontmostApplicationPID() const override { return frontmostPID; }
    std::optional<std::string> applicationID(int32_t pid) const override;
    std::optional<std::string> desktopImagePath(const Screen& screen) const override;
    bool isDarkAppearance() const override { return dark; }

    // Delivers the notification to its observers on the next run-loop turn.
    void post(Notification n);
    size_t observerCount(Notification n) const;

    std::optional<int32_t> frontmostPID;
    std::map<int32_t, std::string> appIDs;
    std::map<DisplayID, std::string> desktopImages; // by display; key 0 = every display
    bool dark = false;

private:
    RunLoop& loop_;
    std::map<Notification, std::shared_ptr<ChangeStream>> streams_;
};

// ---------------------------------------------------------------------------- display link

class SimDisplayLinkFactory;

class SimDisplayLink : public DisplayLink {
public:
    SimDisplayLink(SimDisplayLinkFactory& f, RunLoop& loop, double hz, std::function<void()> fn);
    ~SimDisplayLink() override;
    void setPreferredFrameRateRange(FrameRateRange range) override;
    FrameRateRange preferredFrameRateRange() const override { return range_; }
    void setPaused(bool paused) override;
    bool isPaused() const override { return paused_; }
    void invalidate() override;
    bool isValid() const { return valid_; }
    double rate() const { return rate_; }
    int rangeChanges = 0;
    int pauses = 0; // times the link went from running to paused

private:
    void schedule();
    void arm();
    SimDisplayLinkFactory& factory_;
    RunLoop& loop_;
    double refresh_;
    double rate_;
    FrameRateRange range_;
    std::function<void()> fn_;
    // Frame times: next_ is the next one, further ones a period apart, also across a pause.
    double period_ = 0;
    double next_ = 0;
    bool paused_ = false;
    bool valid_ = true;
    WorkItemPtr pending_;
};

class SimDisplayLinkFactory : public DisplayLinkFactory {
public:
    explicit SimDisplayLinkFactory(RunLoop& loop) : loop_(loop) {}
    std::unique_ptr<DisplayLink> createDisplayLink(double refreshHz,
                                                   std::function<void()> frame) override;
    // Live links.
    std::vector<SimDisplayLink*> links;
    int created = 0;

private:
    RunLoop& loop_;
};

// ------------------------------------------------------------------------------- capture

class SimScreenCapture : public ScreenCapture {
public:
    bool hasAccessPermission() const override { return permission; }
    bool preflightAccess() const override { return granted; }
    void requestAccess() override { ++requests; }
    std::optional<Image> captureWallpaper(DisplayID display, int width, int height,
                                          std::string* error) override;
    bool permission = false; // a desktop that asks the user first
    bool granted = true;
    int requests = 0;
    int captures = 0;
    std::map<DisplayID, uint32_t> colors; // display -> ARGB; missing = failure
};

// ---------------------------------------------------------------------------------- media

// A decoder of imaginary files: each path maps to a description; every bitmap it returns is
// filled with the colour of the image asked for, so tests can tell which image and size they got.
// Records every request. Used from the test's thread only (ManualBackgroundQueue).
class SimMediaDecoder : public MediaDecoder {
public:
    struct File {
        int width = 0, height = 0;                    // as stored
        std::vector<uint32_t> pageColors{0xff808080}; // ARGB, one per image
        std::optional<std::string> xmp;
        double duration = 0; // seconds; > 0 makes the file a video
    };
    std::optional<MediaInfo> imageInfo(const std::string& path, int page) override;
    std::optional<std::string> xmp(const std::string& path) override;
    std::optional<Image> thumbnail(const ThumbnailRequest& request) override;
    std::optional<Image> videoFrame(const std::string& path, double fraction, int width,
                                    int height) override;
    std::optional<Image> cover(const Image& image, int width, int height) override;
    std::optional<Image> reduce(const Image& image, int factor) override;
    std::optional<Image> blur(const Image& image, double sigma, int shrink) override;

    std::map<std::string, File> files; // a path not listed cannot be read
    bool failBlur = false;
    std::vector<ThumbnailRequest> thumbnails;
    std::vector<std::pair<std::string, double>> videoFrames; // (path, fraction)
    std::vector<int> reductions;                             // factors
    std::vector<std::pair<double, int>> blurs;               // (sigma, shrink)
    int infoReads = 0;
};

// ----------------------------------------------------------------------------- application

class SimApplication : public Application {
public:
    explicit SimApplication(RunLoop& loop) : loop_(loop) {}
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        ++policySets;
        log.push_back(p == ActivationPolicy::Regular ? "policy:regular" : "policy:accessory");
    }
    void activateIgnoringOtherApps() override {
        ++activations;
        log.push_back("activate");
    }
    std::vector<std::string> windowTitles() const override { return openWindows; }
    void closeWindowsTitled(const std::string& title) override;
    void openWindow(const std::string& identifier) override;
    void exitNow(int status) override {
        exitStatus = status;
        log.push_back("exit:" + std::to_string(status));
    }
    void terminate() override;
    void handleSignal(int signo, std::function<void()> handler) override {
        signalHandlers[signo] = std::move(handler);
    }
    // Delivers a signal the way the real application does: on the main loop.
    void raise(int signo);

    ActivationPolicy policy = ActivationPolicy::Regular;
    int policySets = 0;
    int activations = 0;
    std::vector<std::string> openWindows; // titles
    std::optional<int> exitStatus;
    std::function<void()> onTerminate; // the termination sequence, installed by the app
    std::map<int, std::function<void()>> signalHandlers;
    std::vector<std::string> log;

private:
    RunLoop& loop_;
};

// -------------------------------------------------------------------------- desktop items

// A desktop-icon manager in memory: the items it shows, and the answers and failures a test
// sets.
class SimDesktopItems : public DesktopItems {
public:
    bool managerRunning() override { return running; }
    int permission() override {
        ++permissionCalls;
        return running ? permissionCode : DesktopPermission::NotRunning;
    }
    DesktopItemList list() override;
    // Answers at once.
    void setPositions(const std::vector<DesktopItem>& items, const std::vector<std::string>& layOut,
                      Done done) override {
        done(set(items, layOut));
    }
    std::optional<std::string> set(const std::vector<DesktopItem>& items,
                                   const std::vector<std::string>& layOut = {});
    void openAutomationSettings() override { ++settingsOpened; }

    // Moves one item (the user dragging it; an item the manager laid out gets a place of its
    // own); false when there is none of that name.
    bool move(const std::string& name, int64_t x, int64_t y);
    const DesktopItem* item(const std::string& name) const;

    bool running = true;
    int permissionCode = DesktopPermission::Allowed;
    std::vector<DesktopItem> items;
    std::optional<std::string> listError, setError; // the next list / setPositions fails
    // setPositions moves this many items, then fails with setError (the manager quits midway).
    std::optional<size_t> failAfter;
    int permissionCalls = 0, listCalls = 0, setCalls = 0, settingsOpened = 0;
    std::vector<std::vector<DesktopItem>> setRequests; // every setPositions call, in order
    // The items (of `items`) the manager lays out itself: listed as unplaced, without a
    // position. setPositions adds those it is asked to lay out.
    std::set<std::string> unplaced;
    std::vector<std::vector<std::string>> layOutRequests; // every setPositions call's layOut
};

// -------------------------------------------------------------------------------- platform

class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    // Installs this platform as Platform::current().
    void install();
    // Starts or stops the simulated compositor: the window server answers `c` and
    // CompositingChanged is posted (delivered on the next run-loop turn).
    void setCompositing(Compositing c);

    VirtualRunLoop runLoop;
    ManualBackgroundQueue background{runLoop};
    SimDefaults defaults;
    SimWindowServer windowServer;
    SimEvents events;
    SimCursor cursor;
    SimWorkspace workspace{runLoop};
    SimDisplayLinkFactory displayLinks{runLoop};
    SimScreenCapture screenCapture;
    SimApplication application{runLoop};
    SimMediaDecoder media;
    SimDesktopItems desktopItems;
    Platform platform;
};

} // namespace lumora::sim
