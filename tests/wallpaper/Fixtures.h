#pragma once
// Fixture files for the wallpaper tests: a temporary folder, still images written with libvips,
// multi-image files with an XMP block, short videos encoded with the FFmpeg libraries, and
// property lists.

#include "formats/Plist.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes); // creates parent folders
std::string readFile(const std::string& path);
// The bytes of a JPEG file with its frame header changed to announce w x h pixels, the image
// data left as it is: a file that claims any size (huge, zero), made cheaply.
std::string withJPEGSize(const std::string& jpeg, int w, int h);
// The same for a HEIF file: every image spatial extent ("ispe") box announces w x h.
std::string withHEIFSize(const std::string& heif, int w, int h);
void setModificationTime(const std::string& path, int64_t seconds, long nanoseconds = 0);

// An RGB image of w x h whose pixel at (x, y) is rgb(x, y) (0xRRGGBB), saved by file extension
// (.jpg, .png, .tif). `orientation` (1..8) is written as the EXIF orientation.
void writeImage(const std::string& path, int w, int h, std::function<uint32_t(int, int)> rgb,
                int orientation = 1);
void writeSolidImage(const std::string& path, int w, int h, uint32_t rgb);
// A PNG with alpha: colour 0xAARRGGBB everywhere.
void writeRGBAPNG(const std::string& path, int w, int h, uint32_t argb);
// A multi-image file (.heic or .tif), one solid colour per image, with an XMP packet.
void writeMultiImage(const std::string& path, int w, int h, const std::vector<uint32_t>& colors,
                     const std::string& xmp);
// An XMP packet carrying `apple_desktop:<name>` = Base64 of the binary property list `value`.
std::string appleDesktopXMP(const std::string& name, const plist::Value& value);

// A video of `frames` frames at `fps`, frame i a uniform grey of luma(i) (MPEG-4 in a .mov).
void writeVideo(const std::string& path, int w, int h, int frames, int fps,
                std::function<uint8_t(int)> luma);

// A moment of today in local time.
std::chrono::system_clock::time_point todayAt(int hour, int minute, int second = 0);

} // namespace lumora::test
