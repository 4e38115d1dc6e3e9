#pragma once
// An immutable bitmap shared by handle: 8-bit BGRA, premultiplied alpha, rows of `stride` bytes.
// Decoders produce it; renderers upload it once and may key their server-side copy on `id()`.
//
// A bitmap that only a display server needs once it holds a copy (a wallpaper shown as it is)
// can be marked disposable by its owner: a renderer that has uploaded it then releases the
// pixels (disposePixels), and size, stride and id stay. Whoever marks it promises that nothing
// reads its pixels from then on other than through a check of hasPixels(). Marking and
// releasing happen on the main thread.

#include <cstdint>
#include <memory>
#include <vector>

namespace lumora {

class ImageData {
public:
    enum class ColorSpace { SRGB, DisplayP3, Unknown };

    ImageData(int width, int height, std::vector<uint8_t> pixels, int stride,
              ColorSpace cs = ColorSpace::SRGB);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    ColorSpace colorSpace() const { return colorSpace_; }
    // Null once the pixels are released.
    const uint8_t* data() const { return pixels_.data(); }
    const uint8_t* row(int y) const { return pixels_.data() + size_t(y) * size_t(stride_); }
    // Pixel as 0xAARRGGBB (premultiplied); 0 once the pixels are released.
    uint32_t pixel(int x, int y) const;
    bool hasPixels() const { return !pixels_.empty(); }
    bool pixelsDisposable() const { return disposable_; }
    void setPixelsDisposable() const { disposable_ = true; }
    // Frees the pixel memory of a disposable bitmap (no-op otherwise).
    void disposePixels() const;
    // A process-unique number identifying this bitmap.
    uint64_t id() const { return id_; }
    size_t byteSize() const { return pixels_.size(); } // 0 once the pixels are released

private:
    int width_, height_, stride_;
    ColorSpace colorSpace_;
    // Mutable: releasing the pixels of a disposable bitmap changes nothing a reader may rely on.
    mutable std::vector<uint8_t> pixels_;
    mutable bool disposable_ = false;
    uint64_t id_;
};

using Image = std::shared_ptr<const ImageData>;

// Makes an image filled with one opaque or translucent colour (0xAARRGGBB, straight alpha).
Image makeSolidImage(int width, int height, uint32_t argb);

} // namespace lumora
