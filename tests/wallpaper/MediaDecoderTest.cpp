// The libvips and FFmpeg decoder on real files made by the fixtures.

#include "Fixtures.h"
#include "parallax/WallpaperLoading.h"
#include "platform/media/ImageFiles.h"
#include "platform/media/VipsMediaDecoder.h"
#include "platform/sim/SimPlatform.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

using namespace lumora;
using namespace lumora::plist;
using lumora::test::TempDir;

namespace {

// Channel of a pixel, 0xAARRGGBB, with a tolerance for lossy codecs.
MATCHER_P2(NearColor, rgb, tol, "") {
    auto ch = [](uint32_t c, int s) { return int((c >> s) & 255); };
    for (int s : {0, 8, 16})
        if (std::abs(ch(arg, s) - ch(rgb, s)) > tol) return false;
    return ch(arg, 24) == 255;
}

class MediaTest : public ::testing::Test {
protected:
    std::optional<Image> load(const std::string& path, int w, int h, int frame = 0) {
        return loadSource(WallSource(path, WallSource::Kind::image, frame, 0, 0, "k"), w, h, media,
                          capture);
    }
    TempDir dir;
    media::VipsMediaDecoder media;
    sim::SimScreenCapture capture;
};

TEST_F(MediaTest, StillImagesCoverTheSizeCentredAndCropped) {
    // A portrait picture of three bands (red, green, blue from the top) on a landscape pane:
    // only the middle band remains, cropped equally at top and bottom.
    const std::string p = dir / "portrait.png";
    test::writeImage(p, 200, 600, [](int, int y) {
        return y < 200 ? 0xff0000u : y < 400 ? 0x00ff00u : 0x0000ffu;
    });
    auto img = load(p, 300, 200);
    ASSERT_TRUE(img);
    EXPECT_EQ((*img)->width(), 300);
    EXPECT_EQ((*img)->height(), 200);
    EXPECT_THAT((*img)->pixel(150, 2), NearColor(0xff00ff00u, 40));
    EXPECT_THAT((*img)->pixel(150, 197), NearColor(0xff00ff00u, 40));

    // A JPEG larger than the pane, and one smaller (scaled up to cover).
    test::writeSolidImage(dir / "big.jpg", 1200, 800, 0x336699);
    test::writeSolidImage(dir / "small.jpg", 60, 40, 0x996633);
    EXPECT_THAT(load(dir / "big.jpg", 293, 183).value()->pixel(100, 100),
                NearColor(0xff336699u, 6));
    auto up = load(dir / "small.jpg", 293, 183).value();
    EXPECT_EQ(up->width(), 293);
    EXPECT_THAT(up->pixel(292, 182), NearColor(0xff996633u, 6));
}

TEST_F(MediaTest, OrientationIsAppliedAndAlphaLandsOnBlack) {
    // Stored 400 x 200, left half red, right half blue, EXIF orientation 6 (rotate 90 degrees
    // clockwise to display): shown 200 x 400 with red on top.
    test::writeImage(
        dir / "rot.jpg", 400, 200, [](int x, int) { return x < 200 ? 0xff0000u : 0x0000ffu; }, 6);
    auto img = load(dir / "rot.jpg", 100, 200).value();
    EXPECT_THAT(img->pixel(50, 20), NearColor(0xffff0000u, 40));
    EXPECT_THAT(img->pixel(50, 180), NearColor(0xff0000ffu, 40));

    test::writeRGBAPNG(dir / "clear.png", 50, 50, 0x00ff0000); // fully transparent red
    test::writeRGBAPNG(dir / "half.png", 50, 50, 0x80ffffff);
    EXPECT_THAT(load(dir / "clear.png", 20, 20).value()->pixel(5, 5), NearColor(0xff000000u, 1));
    EXPECT_THAT(load(dir / "half.png", 20, 20).value()->pixel(5, 5), NearColor(0xff808080u, 2));
}

TEST_F(MediaTest, BadFilesFailCleanly) {
    test::writeSolidImage(dir / "ok.jpg", 400, 300, 0x808080);
    std::string bytes;
    {
        std::ifstream in(dir / "ok.jpg", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    test::writeFile(dir / "truncated.jpg", bytes.substr(0, bytes.size() / 2));
    test::writeFile(dir / "garbage.jpg", std::string(5000, '\x5a'));
    test::writeFile(dir / "empty.png", "");
    // A valid PNG header announcing 100000 x 100000 pixels, and no image data.
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    png += std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x02\x00\x00\x00", 13);
    png += std::string("\0\0\0\0", 4); // CRC (wrong, and never reached)
    test::writeFile(dir / "huge.png", png);

    for (const char* name :
         {"truncated.jpg", "garbage.jpg", "empty.png", "huge.png", "missing.jpg"})
        EXPECT_FALSE(load(dir / name, 64, 64)) << name;
    EXPECT_FALSE(media.imageInfo(dir / "huge.png", 0)); // refused from the header alone

    // The size limit, not the damaged data, refuses a JPEG announcing 20000 x 20000 pixels.
    test::writeFile(dir / "claims8000.jpg", test::withJPEGSize(bytes, 8000, 8000));
    test::writeFile(dir / "claims20000.jpg", test::withJPEGSize(bytes, 20000, 20000));
    EXPECT_EQ(media.imageInfo(dir / "claims8000.jpg", 0).value().width, 8000);
    EXPECT_FALSE(media.imageInfo(dir / "claims20000.jpg", 0));
    // HEIF, decoded whole at full size, has a lower limit than the formats decoded in strips.
    test::writeMultiImage(dir / "one.heic", 64, 48, {0x808080}, "");
    const std::string heic = test::readFile(dir / "one.heic");
    test::writeFile(dir / "claims7000.heic", test::withHEIFSize(heic, 7000, 7000));
    test::writeFile(dir / "claims9000.heic", test::withHEIFSize(heic, 9000, 9000));
    test::writeFile(dir / "claims9000.jpg", test::withJPEGSize(bytes, 9000, 9000));
    EXPECT_EQ(media.imageInfo(dir / "claims7000.heic", 0).value().width, 7000);
    EXPECT_FALSE(media.imageInfo(dir / "claims9000.heic", 0));
    EXPECT_EQ(media.imageInfo(dir / "claims9000.jpg", 0).value().width, 9000);
    EXPECT_FALSE(media.videoFrame(dir / "garbage.jpg", 0.5, 64, 64));
    EXPECT_FALSE(media.videoFrame(dir / "ok.jpg", 0.5, 64, 64)); // a still has no running time
}

// XFCE's default wallpaper is an SVG: it is drawn at the size asked for. The loaders libvips
// counts as untrusted other than the SVG one stay blocked.
TEST_F(MediaTest, SVGWallpapersAreDrawnAndOtherUntrustedLoadersStayBlocked) {
    test::writeFile(dir / "halves.svg",
                    "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='200'>"
                    "<rect width='200' height='200' fill='#ff0000'/>"
                    "<rect x='200' width='200' height='200' fill='#0000ff'/></svg>");
    auto img = load(dir / "halves.svg", 800, 400);
    ASSERT_TRUE(img);
    EXPECT_EQ((*img)->width(), 800);
    EXPECT_THAT((*img)->pixel(100, 200), NearColor(0xffff0000u, 4));
    EXPECT_THAT((*img)->pixel(700, 200), NearColor(0xff0000ffu, 4));
    test::writeFile(dir / "broken.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4");
    EXPECT_FALSE(load(dir / "broken.svg", 64, 64));

    for (const char* name : {"svgload", "vipsload", "matrixload_source", "magickload"}) {
        VipsOperation* op = vips_operation_new(name);
        if (!op) {
            vips_error_clear();
            continue; // not built in
        }
        const bool blocked = vips_operation_get_flags(op) & VIPS_OPERATION_BLOCKED;
        const bool untrusted = vips_operation_get_flags(op) & VIPS_OPERATION_UNTRUSTED;
        g_object_unref(op);
        EXPECT_EQ(blocked, untrusted && std::string(name) != "svgload") << name;
    }
}

TEST_F(MediaTest, MultiImageHEICWithAScheduleInItsXMP) {
    const std::string p = dir / "dynamic.heic";
    const Value schedule =
        Dict{{"ti", Array{Dict{{"i", 0}, {"t", 0.25}}, Dict{{"i", 2}, {"t", 0.75}}}}};
    test::writeMultiImage(p, 64, 48, {0xff0000, 0x00ff00, 0x0000ff},
                          test::appleDesktopXMP("h24", schedule));
    auto info = media.imageInfo(p, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pages, 3);
    EXPECT_EQ(info->height, 48);
    EXPECT_EQ(dynamicInfo(p, media), (DynInfo{DynInfo::H24{{{0, 0.25}, {2, 0.75}}}}));
    EXPECT_THAT(load(p, 32, 24, 2).value()->pixel(16, 12), NearColor(0xff0000ffu, 30));
    EXPECT_THAT(load(p, 32, 24, 1).value()->pixel(16, 12), NearColor(0xff00ff00u, 30));

    // A multi-image file without the tags has no schedule.
    test::writeMultiImage(dir / "plain.tif", 16, 16, {0x111111, 0x222222}, "");
    EXPECT_FALSE(dynamicInfo(dir / "plain.tif", media));
}

TEST_F(MediaTest, VideoFrameAtAFractionOfTheRunningTime) {
    const std::string p = dir / "clip.mov";
    test::writeVideo(p, 64, 48, 20, 10, [](int i) { return uint8_t(20 + i * 10); });
    auto early =
        loadSource(WallSource(p, WallSource::Kind::video, 0, 0.0, 0, "k"), 80, 40, media, capture);
    auto late =
        loadSource(WallSource(p, WallSource::Kind::video, 0, 0.9, 0, "k"), 80, 40, media, capture);
    auto end =
        loadSource(WallSource(p, WallSource::Kind::video, 0, 1.0, 0, "k"), 80, 40, media, capture);
    ASSERT_TRUE(early && late && end);
    EXPECT_EQ((*late)->width(), 80);
    EXPECT_EQ((*late)->height(), 40);
    const int a = (*early)->pixel(40, 20) & 255, b = (*late)->pixel(40, 20) & 255;
    EXPECT_LT(a, 40);
    EXPECT_GT(b, a + 60); // a keyframe near 90 %, not the start
    EXPECT_EQ((*late)->pixel(0, 0) >> 24, 255u);

    std::string bytes;
    {
        std::ifstream in(p, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    test::writeFile(dir / "cut.mov", bytes.substr(0, bytes.size() / 3));
    (void)media.videoFrame(dir / "cut.mov", 0.5, 80, 40); // absent or a frame: never a crash
    EXPECT_FALSE(media.videoFrame(dir / "missing.mov", 0.5, 80, 40));
}

TEST_F(MediaTest, ReductionAndBlurKeepSizesAndEdges) {
    auto src = makeSolidImage(400, 300, 0xff3060c0);
    // ceil(size / factor), whichever filter the factor takes.
    for (int factor : {2, 3, 4, 8, 16}) {
        auto odd = media.reduce(makeSolidImage(401, 301, 0xff3060c0), factor);
        ASSERT_TRUE(odd) << factor;
        EXPECT_EQ((*odd)->width(), (401 + factor - 1) / factor) << factor;
        EXPECT_EQ((*odd)->height(), (301 + factor - 1) / factor) << factor;
        EXPECT_THAT((*odd)->pixel((*odd)->width() - 1, 0), NearColor(0xff3060c0u, 2)) << factor;
    }
    auto b = media.blur(src, 6, 2);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->width(), 200);
    // Edges extend outward: a uniform picture stays uniform up to its borders.
    EXPECT_THAT((*b)->pixel(0, 0), NearColor(0xff3060c0u, 2));
    EXPECT_THAT((*b)->pixel(199, 149), NearColor(0xff3060c0u, 2));
    // A sharp step from black to white halfway across: blurred at sigma 6 (after the halving),
    // it spreads over a few sigma on both sides; far from it the colours stay.
    std::vector<uint8_t> px(400 * 300 * 4, 0);
    for (int y = 0; y < 300; ++y)
        for (int x = 200; x < 400; ++x)
            std::fill_n(&px[size_t(y * 400 + x) * 4], 4, uint8_t(255));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            px[size_t(y * 400 + x) * 4 + 3] = 255;
    auto step = media.blur(std::make_shared<ImageData>(400, 300, std::move(px), 400 * 4), 6, 2);
    ASSERT_TRUE(step);
    auto red = [&](int x) { return int(((*step)->pixel(x, 75) >> 16) & 255); };
    EXPECT_LT(red(10), 3);
    EXPECT_GT(red(190), 252);
    EXPECT_NEAR(red(94), 46, 20); // 5.5 px (about one sigma) before the step: 18 %
    EXPECT_NEAR(red(105), 209, 20);
    auto c = media.cover(src, 50, 50);
    EXPECT_EQ((*c)->width(), 50);

    EXPECT_TRUE(media::writePNG(src, dir / "out.png"));
    EXPECT_THAT(load(dir / "out.png", 10, 10).value()->pixel(3, 3), NearColor(0xff3060c0u, 1));
}

} // namespace

namespace {

bool vipsModulesMapped() {
    return test::readFile("/proc/self/maps").find("/vips-modules-") != std::string::npos;
}

// The part of MediaDeferredLoaders that runs in a fresh process, on the files in `dir`.
void deferredLoadersChild(const std::string& dir) {
    media::VipsMediaDecoder media(2, true);
    // The stand-in libvips was started with is not passed on to programs started later.
    EXPECT_EQ(std::getenv("VIPSHOME"), nullptr);
    ASSERT_FALSE(vipsModulesMapped());
    auto jpeg = media.thumbnail({dir + "/plain.jpg", 0, 64, 32, 24});
    ASSERT_TRUE(jpeg);
    EXPECT_THAT((*jpeg)->pixel(16, 12), NearColor(0xff3366ccu, 12));
    EXPECT_FALSE(media.imageInfo(dir + "/missing.heic", 0));
    EXPECT_FALSE(vipsModulesMapped()) << "a built-in format or a missing file needs no module";

    auto info = media.imageInfo(dir + "/two.heic", 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pages, 2);
    EXPECT_TRUE(vipsModulesMapped());
    auto heic = media.thumbnail({dir + "/two.heic", 1, 64, 32, 24});
    ASSERT_TRUE(heic);
    EXPECT_THAT((*heic)->pixel(16, 12), NearColor(0xff0000ffu, 30));
}

} // namespace

// The program starts libvips without its loadable modules (HEIF/AVIF, JPEG XL, PDF...), whose
// libraries cost memory, and loads them when a file needs one. libvips starts once per process,
// so the check runs in a process of its own: this binary again, running only this test.
TEST(MediaDeferredLoaders, ModulesLoadOnlyForAFileThatNeedsThem) {
    if (const char* dir = std::getenv("LUMORA_DEFERRED_LOADERS_DIR")) {
        deferredLoadersChild(dir);
        return;
    }
    TempDir dir;
    test::writeSolidImage(dir / "plain.jpg", 64, 48, 0x3366cc);
    test::writeMultiImage(dir / "two.heic", 64, 48, {0xff0000, 0x0000ff}, "");
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out = dir / "child.txt";
    const std::string command = "env -u VIPSHOME LUMORA_DEFERRED_LOADERS_DIR='" + dir.path() +
                                "' '" + self + "' --gtest_filter=MediaDeferredLoaders.* >'" + out +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::readFile(out);
}
