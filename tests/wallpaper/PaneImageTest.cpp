// The pane's image pipeline on the simulated platform: fake decoder, jobs run when the test
// says, virtual time.

#include "Fixtures.h"
#include "core/Log.h"
#include "core/Shared.h"
#include "parallax/Motion.h"
#include "parallax/Pane.h"
#include "platform/media/VipsMediaDecoder.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

constexpr uint32_t kA = 0xff0000aa, kB = 0xff00bb00;

class PaneImageTest : public ::testing::Test {
protected:
    PaneImageTest() {
        sim.install();
        screen = sim::SimWindowServer::makeScreen(1, Rect(0, 0, 1440, 900), 2);
        sim.windowServer.setScreens({screen});
        sim.media.files["/w/a.jpg"] = {6000, 4000, {kA}, {}, 0};
        sim.media.files["/w/b.jpg"] = {6000, 4000, {kB}, {}, 0};
        store().customImage = std::optional<std::string>("/w/a.jpg");
        pane = std::make_shared<Pane>(screen, store());
    }
    ~PaneImageTest() override {
        pane.reset();
        resetSharedInstances();
    }
    Store& store() { return Store::shared(); }
    // Runs every waiting background job and the completions they hand back.
    void finishJobs() {
        while (sim.background.runAll() > 0)
            sim.runLoop.runPending();
        sim.runLoop.runPending();
    }
    void show(const char* path) {
        store().customImage = std::optional<std::string>(path);
        pane->refreshImage(store());
        finishJobs();
    }
    uint32_t shownColor() const { return pane->img->contents()->pixel(0, 0); }
    int shownWidth() const { return pane->img->contents()->width(); }
    std::string sizeSuffix() const {
        return "|" + std::to_string(pane->cacheW) + "x" + std::to_string(pane->cacheH);
    }

    sim::SimPlatform sim;
    Screen screen;
    std::shared_ptr<Pane> pane;
};

TEST_F(PaneImageTest, FirstImageShowsWithoutFadeLaterOnesCrossFade) {
    pane->refreshImage(store());
    pane->refreshImage(store()); // same key while loading: no second load
    EXPECT_EQ(sim.background.waiting(), 1u);
    EXPECT_TRUE(pane->loading);
    EXPECT_FALSE(pane->window->isVisible());
    finishJobs();

    ASSERT_TRUE(pane->img->contents());
    EXPECT_EQ(shownColor(), kA);
    EXPECT_EQ(shownWidth(), pane->cacheW);
    EXPECT_EQ(pane->img->contents()->height(), pane->cacheH);
    EXPECT_FALSE(pane->img->transition());
    EXPECT_TRUE(pane->visible);
    EXPECT_TRUE(pane->window->isVisible());
    EXPECT_FALSE(pane->loading);
    EXPECT_EQ(pane->loadedKey, "/w/a.jpg|0|0" + sizeSuffix());

    pane->refreshImage(store()); // unchanged: nothing to do
    EXPECT_EQ(sim.background.waiting(), 0u);

    show("/w/b.jpg");
    EXPECT_EQ(shownColor(), kB);
    ASSERT_TRUE(pane->img->transition());
    EXPECT_DOUBLE_EQ(pane->img->transition()->duration, 1.5);
    EXPECT_EQ(pane->img->transition()->from->pixel(0, 0), kA);
}

TEST_F(PaneImageTest, OnlyTheNewestLoadIsApplied) {
    pane->refreshImage(store());
    store().customImage = std::optional<std::string>("/w/b.jpg");
    pane->refreshImage(store()); // a different key while the first load runs
    EXPECT_EQ(sim.background.waiting(), 2u);
    sim.background.runOne(); // the first load finishes first...
    sim.runLoop.runPending();
    EXPECT_FALSE(pane->img->contents()); // ...and is dropped
    EXPECT_TRUE(pane->loading);
    finishJobs();
    EXPECT_EQ(shownColor(), kB);
    EXPECT_FALSE(pane->loading);
}

TEST_F(PaneImageTest, AFailedKeyIsReportedOnceAndNotRetried) {
    show("/w/a.jpg");
    LogCapture log;
    show("/w/missing.jpg");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Unable to load wallpaper: /w/missing.jpg"});
    EXPECT_EQ(shownColor(), kA); // the pane keeps what it shows
    EXPECT_EQ(pane->failedKey, "/w/missing.jpg|0|0" + sizeSuffix());
    const size_t loads = sim.media.thumbnails.size();
    pane->refreshImage(store());
    EXPECT_EQ(sim.background.waiting(), 0u);
    EXPECT_EQ(sim.media.thumbnails.size(), loads);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PaneImageTest, ANewPixelSizeIsANewKey) {
    show("/w/a.jpg");
    const int before = pane->cacheW;
    store().preset = store().preset() == presetOrder[0] ? presetOrder[1] : presetOrder[0];
    pane->update(store());
    ASSERT_NE(pane->cacheW, before);
    pane->refreshImage(store());
    finishJobs();
    EXPECT_EQ(shownWidth(), pane->cacheW);
    EXPECT_EQ(sim.media.thumbnails.size(), 2u);
}

TEST_F(PaneImageTest, BlurReusesTheSourceUntilItIsTooCoarse) {
    store().parallaxEnabled = true;
    store().wallpaperBlur = int64_t(10); // sigma 10 px at scale 2: factor 4
    pane->update(store());
    pane->refreshImage(store());
    sim.background.runOne(); // the load; its install shows the sharp image at once
    sim.runLoop.runPending();
    EXPECT_EQ(shownWidth(), pane->cacheW);
    EXPECT_EQ(pane->blurSourceFactor, 4);
    EXPECT_TRUE(sim.media.reductions.empty()); // never on the main loop
    finishJobs();                              // the reduction and the blur
    EXPECT_EQ(sim.media.reductions, std::vector<int>{4});
    ASSERT_TRUE(pane->blurSource);
    EXPECT_FALSE(pane->blurSharp);
    EXPECT_EQ(pane->blurSource->width(), (pane->cacheW + 3) / 4);
    EXPECT_EQ(shownWidth(), pane->blurSource->width());
    ASSERT_EQ(sim.media.blurs.size(), 1u);
    EXPECT_DOUBLE_EQ(sim.media.blurs[0].first, 2.5); // 10 * 2 * 0.5 / 4 source pixels
    EXPECT_EQ(sim.media.blurs[0].second, 1);

    // Stronger: factor 16 >= 4, re-blurred from the retained source without a load.
    store().wallpaperBlur = int64_t(40);
    pane->update(store());
    finishJobs();
    EXPECT_EQ(sim.media.thumbnails.size(), 1u);
    ASSERT_EQ(sim.media.blurs.size(), 2u);
    // 40 * 2 * 0.5 / 4 = 10 source pixels: an extra reduction of 5, sigma 2.
    EXPECT_DOUBLE_EQ(sim.media.blurs[1].first, 2.0);
    EXPECT_EQ(sim.media.blurs[1].second, 5);

    // Weaker: factor 2 < 4, the wallpaper is loaded again; the reload does not cross-fade.
    store().wallpaperBlur = int64_t(5);
    pane->update(store());
    finishJobs();
    EXPECT_EQ(sim.media.thumbnails.size(), 2u);
    EXPECT_EQ(pane->blurSourceFactor, 2);
    EXPECT_FALSE(pane->img->transition());

    // Off: loaded again and shown sharp.
    store().wallpaperBlur = int64_t(0);
    pane->update(store());
    finishJobs();
    EXPECT_EQ(sim.media.thumbnails.size(), 3u);
    EXPECT_FALSE(pane->blurSource);
    EXPECT_EQ(shownWidth(), pane->cacheW);
}

// A sharp image is shown as it is: the window server's copy is the only one needed, so it is
// disposable (the X11 renderer releases its pixels once uploaded). A blur asked for later then
// loads the file again instead of reducing pixels that are gone; a blurred pane's sharp image is
// read by the reduction and is never disposable.
TEST_F(PaneImageTest, AShownSharpImageIsDisposableAndABlurLaterLoadsTheFileAgain) {
    store().parallaxEnabled = true;
    show("/w/a.jpg");
    const Image sharp = pane->img->contents();
    ASSERT_TRUE(sharp);
    EXPECT_TRUE(sharp->pixelsDisposable());
    sharp->disposePixels(); // what the renderer does after the upload
    ASSERT_FALSE(sharp->hasPixels());

    store().wallpaperBlur = int64_t(10);
    pane->update(store());
    finishJobs();
    EXPECT_EQ(sim.media.thumbnails.size(), 2u); // loaded again, not reduced from nothing
    EXPECT_EQ(sim.media.reductions, std::vector<int>{4});
    ASSERT_TRUE(pane->blurSource);
    EXPECT_EQ(shownWidth(), pane->blurSource->width());
    EXPECT_EQ(shownColor(), kA);
    EXPECT_FALSE(pane->blurSource->pixelsDisposable());

    // Loaded with a blur in effect: the sharp image shown until the blur is ready is the one
    // being reduced.
    store().customImage = std::optional<std::string>("/w/b.jpg");
    pane->refreshImage(store());
    sim.background.runOne();
    sim.runLoop.runPending();
    ASSERT_TRUE(pane->blurSharp);
    EXPECT_FALSE(pane->blurSharp->pixelsDisposable());
}

TEST_F(PaneImageTest, ABlurChangeWhileTheReductionRunsBlursTheNewImage) {
    store().parallaxEnabled = true;
    store().wallpaperBlur = int64_t(10);
    pane->update(store());
    show("/w/a.jpg");
    store().customImage = std::optional<std::string>("/w/b.jpg");
    pane->refreshImage(store());
    sim.background.runOne(); // b installed; a's blur stays on screen while b's reduction waits
    sim.runLoop.runPending();
    EXPECT_EQ(shownColor(), kA);
    store().wallpaperBlur = int64_t(40); // factor 16
    pane->update(store());
    finishJobs();
    EXPECT_EQ(shownColor(), kB);
    ASSERT_TRUE(pane->blurSource);
    EXPECT_EQ(pane->blurSource->width(), (pane->cacheW + 15) / 16);
    EXPECT_EQ(sim.media.thumbnails.size(), 2u); // no reload
}

TEST_F(PaneImageTest, StaleBlursAreDroppedAndFailedBlursKeepTheContents) {
    store().parallaxEnabled = true;
    store().wallpaperBlur = int64_t(10);
    pane->update(store());
    show("/w/a.jpg");
    const Image blurredA = pane->img->contents();

    store().customImage = std::optional<std::string>("/w/b.jpg");
    pane->refreshImage(store());
    sim.background.runOne(); // load of b: installs, starts a blur
    sim.runLoop.runPending();
    EXPECT_EQ(pane->img->contents(), blurredA); // old contents until b's blur is ready
    // A new install supersedes b's blur in flight.
    pane->install(makeSolidImage(pane->cacheW, pane->cacheH, 0xffcccccc));
    finishJobs();
    EXPECT_EQ(shownColor(), 0xffccccccu);

    sim.media.failBlur = true;
    const Image before = pane->img->contents();
    store().wallpaperBlur = int64_t(12);
    pane->update(store());
    finishJobs();
    EXPECT_EQ(pane->img->contents(), before);
}

TEST_F(PaneImageTest, NoBlurWhileTheParallaxIsOff) {
    store().parallaxEnabled = false;
    store().wallpaperBlur = int64_t(30);
    pane->update(store());
    show("/w/a.jpg");
    EXPECT_EQ(pane->blurRadius, 0);
    EXPECT_TRUE(sim.media.blurs.empty());
    EXPECT_EQ(shownWidth(), pane->cacheW);
    EXPECT_FALSE(pane->window->isVisible()); // shown only when the parallax is on
}

TEST_F(PaneImageTest, ANegativeBlurShowsTheImageSharp) {
    store().parallaxEnabled = true;
    store().wallpaperBlur = int64_t(-5);
    pane->update(store());
    show("/w/a.jpg");
    EXPECT_TRUE(sim.media.blurs.empty());
    EXPECT_FALSE(pane->blurSource);
    EXPECT_EQ(shownColor(), kA);
    EXPECT_EQ(shownWidth(), pane->cacheW);
    EXPECT_TRUE(pane->window->isVisible());
}

TEST_F(PaneImageTest, AClosedPaneDropsLateResults) {
    pane->refreshImage(store());
    std::weak_ptr<Pane> weak = pane;
    pane.reset();
    EXPECT_TRUE(weak.expired()); // the load in flight does not keep the pane
    finishJobs();                // its result finds no pane: nothing is shown
    EXPECT_TRUE(sim.windowServer.visibleOwnWindows().empty());
}

// Damaged and hostile files through the real decoder.
class PaneBadFilesTest : public ::testing::Test {
protected:
    PaneBadFilesTest() {
        Platform::install(&platform);
        screen = sim::SimWindowServer::makeScreen(1, Rect(0, 0, 320, 200), 1);
        sim.windowServer.setScreens({screen});
        pane = std::make_shared<Pane>(screen, Store::shared());
    }
    ~PaneBadFilesTest() override {
        pane.reset();
        resetSharedInstances();
        Platform::install(nullptr);
    }
    void show(const std::string& path) {
        Store::shared().customImage = std::optional<std::string>(path);
        pane->refreshImage(Store::shared());
        while (sim.background.runAll() > 0)
            sim.runLoop.runPending();
        sim.runLoop.runPending();
    }
    test::TempDir dir;
    sim::SimPlatform sim;
    media::VipsMediaDecoder vips;
    Platform platform{sim.runLoop,       sim.background,  sim.defaults,  sim.windowServer,
                      sim.events,        sim.cursor,      sim.workspace, sim.displayLinks,
                      sim.screenCapture, sim.application, vips};
    Screen screen;
    std::shared_ptr<Pane> pane;
};

TEST_F(PaneBadFilesTest, OneLineWithThePathAndThePictureStays) {
    test::writeImage(dir / "good.jpg", 400, 300,
                     [](int x, int y) { return uint32_t(x * 7 ^ y * 13) * 0x010101u; });
    const std::string jpeg = test::readFile(dir / "good.jpg");
    test::writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    test::writeFile(dir / "corrupt.jpg", jpeg.substr(0, 20) + std::string(4000, '\x17'));
    test::writeFile(dir / "empty.jpg", "");
    test::writeFile(dir / "zero.jpg", test::withJPEGSize(jpeg, 0, 0));
    test::writeFile(dir / "huge.jpg", test::withJPEGSize(jpeg, 20000, 20000));
    test::writeFile(dir / "text.png", "not a picture\n");
    std::filesystem::create_directories(dir / "folder.jpg");

    show(dir / "good.jpg");
    const Image shown = pane->img->contents();
    ASSERT_TRUE(shown);
    for (const char* name : {"missing.jpg", "truncated.jpg", "corrupt.jpg", "empty.jpg", "zero.jpg",
                             "huge.jpg", "text.png", "folder.jpg"}) {
        LogCapture log;
        show(dir / name);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Unable to load wallpaper: " + dir / name})
            << name;
        EXPECT_EQ(pane->img->contents(), shown) << name;
        EXPECT_TRUE(pane->failedKey) << name;
    }
}

} // namespace
