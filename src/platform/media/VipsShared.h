#pragma once
// libvips helpers shared by the files of this folder (not part of the seam).

#include "core/Image.h"

#include <memory>
#include <optional>
#include <string>
#include <vips/vips.h>

namespace lumora::media {

struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using VipsPtr = std::unique_ptr<VipsImage, GObjectUnref>;

// Starts libvips once per process (thread-safe); false if it cannot start. The first call
// decides how: with `deferModules`, libvips' loadable modules (the HEIF/AVIF, JPEG XL, PDF,
// ImageMagick and OpenSlide loaders, each pulling in large libraries) are left out and loaded
// the first time a file is asked for that no built-in loader takes (see ensureLoaderFor). That
// first call must come before the process starts threads: libvips finds its modules through the
// VIPSHOME environment variable, which is set around its start.
bool startVips(int threads, bool deferModules = false);

// Loads the deferred modules when no built-in loader takes the file at `path` (a no-op when the
// modules are loaded already or were never deferred). Call before opening a file by name.
void ensureLoaderFor(const std::string& path);

// Wraps an Image's pixels as a 4-band uchar VipsImage (no copy; `image` must outlive it).
VipsPtr wrapImage(const Image& image);

// Renders a pipeline into an Image. A 3-band image is RGB; a 4-band one is copied as it is
// (BGRA, as made by wrapImage). The alpha byte of the result is set to 255 when `opaque`.
std::optional<Image> renderImage(VipsImage* in, bool rgb, bool opaque);

} // namespace lumora::media
