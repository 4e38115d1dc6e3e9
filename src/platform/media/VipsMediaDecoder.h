#pragma once
// The MediaDecoder of the program: libvips for still images, resampling and blur; the FFmpeg
// libraries for video frames.
//
// libvips is set up once per process: its operation cache is off (every wallpaper is decoded
// once and kept by the pane, so a cache only holds memory), its worker threads are bounded and
// reused, and loaders not meant for untrusted files are blocked. The program starts it without its
// loadable modules (HEIF/AVIF, JPEG XL, PDF...), which are loaded the first time a file needs
// one: the common formats then cost none of their libraries. Files whose header announces
// more than `kMaxPixels` pixels, or a side longer than `kMaxSide`, are refused before decoding.
// Most formats are decoded in strips, shrunk as they are read, so their working memory stays
// small whatever their size. HEIF is the exception: libheif decodes the whole image at full size
// (about 9 bytes a pixel at the peak, 220 MB for 6000 x 4000), so HEIF files are limited to
// `kMaxWholePixels` and decoded one at a time.

#include "platform/MediaDecoder.h"

namespace lumora::media {

class VipsMediaDecoder : public MediaDecoder {
public:
    static constexpr int64_t kMaxPixels = int64_t(200) * 1000 * 1000;
    static constexpr int kMaxSide = 32767;
    static constexpr int64_t kMaxWholePixels = int64_t(64) * 1000 * 1000;

    // `threads`: the most worker threads libvips runs per pipeline. With
    // `deferOptionalLoaders`, libvips' loadable modules wait until a file needs one; this only
    // takes effect when this is the first use of libvips in the process, before any thread
    // starts.
    explicit VipsMediaDecoder(int threads = 2, bool deferOptionalLoaders = false);

    std::optional<MediaInfo> imageInfo(const std::string& path, int page) override;
    std::optional<std::string> xmp(const std::string& path) override;
    std::optional<Image> thumbnail(const ThumbnailRequest& request) override;
    std::optional<Image> videoFrame(const std::string& path, double fraction, int width,
                                    int height) override;
    std::optional<Image> cover(const Image& image, int width, int height) override;
    std::optional<Image> reduce(const Image& image, int factor) override;
    std::optional<Image> blur(const Image& image, double sigma, int shrink) override;
};

// The FFmpeg half, usable alone (see MediaDecoder::videoFrame).
std::optional<Image> decodeVideoFrame(const std::string& path, double fraction, int width,
                                      int height);

} // namespace lumora::media
