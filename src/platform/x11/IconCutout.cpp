#include "platform/x11/IconCutout.h"

#include <algorithm>
#include <cstring>

namespace lumora::x11 {

namespace {

// Grows the set cells of a row-major mask by r in x and then in y (a square of side 2r + 1).
void dilate(std::vector<uint8_t>& mask, int w, int h, int r) {
    if (r <= 0) return;
    std::vector<uint8_t> tmp(mask.size());
    // Horizontal: a cell is set when some cell within r of it in its row is; a running count
    // of set cells in the window keeps this linear.
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = &mask[size_t(y) * size_t(w)];
        uint8_t* dst = &tmp[size_t(y) * size_t(w)];
        int count = 0;
        for (int x = 0; x < std::min(r, w); ++x)
            count += src[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w) count += src[x + r];
            if (x - r - 1 >= 0) count -= src[x - r - 1];
            dst[x] = count > 0;
        }
    }
    // Vertical, the same per column.
    std::vector<int> counts(size_t(w), 0);
    for (int y = 0; y < std::min(r, h); ++y)
        for (int x = 0; x < w; ++x)
            counts[size_t(x)] += tmp[size_t(y) * size_t(w) + size_t(x)];
    for (int y = 0; y < h; ++y) {
        const uint8_t* add = y + r < h ? &tmp[size_t(y + r) * size_t(w)] : nullptr;
        const uint8_t* sub = y - r - 1 >= 0 ? &tmp[size_t(y - r - 1) * size_t(w)] : nullptr;
        uint8_t* dst = &mask[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x) {
            if (add) counts[size_t(x)] += add[x];
            if (sub) counts[size_t(x)] -= sub[x];
            dst[x] = counts[size_t(x)] > 0;
        }
    }
}

} // namespace

IconCutout findIconCutout(const uint8_t* window, const uint8_t* background, int width, int height,
                          size_t stride, int grow) {
    IconCutout out;
    if (width <= 0 || height <= 0 || !window || !background) return out;
    // The mask has a margin of `grow` empty cells on every side, so that the closing below
    // treats the window's edges like any other place.
    const int g = std::max(grow, 0), pw = width + 2 * g, ph = height + 2 * g;
    std::vector<uint8_t> mask(size_t(pw) * size_t(ph));
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = window + size_t(y) * stride;
        const uint8_t* b = background + size_t(y) * stride;
        uint8_t* m = &mask[size_t(y + g) * size_t(pw) + size_t(g)];
        for (int x = 0; x < width; ++x) {
            uint32_t pa, pb;
            std::memcpy(&pa, a + size_t(x) * 4, 4);
            std::memcpy(&pb, b + size_t(x) * 4, 4);
            m[x] = ((pa ^ pb) & 0x00ffffffu) != 0;
        }
    }
    // Closing: grown, then shrunk by as much, so that pixels of an icon that happen to match
    // the background do not show specks of the wallpaper through it, while the outline stays
    // where the icon ends.
    dilate(mask, pw, ph, g);
    for (uint8_t& m : mask)
        m = !m;
    dilate(mask, pw, ph, g);
    for (uint8_t& m : mask)
        m = !m;

    // Runs per row; consecutive rows with the same runs share one band of rectangles.
    using Runs = std::vector<std::pair<int, int>>; // [x0, x1)
    Runs band, row;
    int bandTop = 0;
    size_t covered = 0;
    auto flush = [&](int bottom) {
        for (auto [x0, x1] : band)
            out.holes.push_back(
                {int16_t(x0), int16_t(bandTop), uint16_t(x1 - x0), uint16_t(bottom - bandTop)});
    };
    for (int y = 0; y <= height; ++y) {
        row.clear();
        if (y < height) {
            const uint8_t* m = &mask[size_t(y + g) * size_t(pw) + size_t(g)];
            for (int x = 0; x < width;) {
                if (!m[x]) {
                    ++x;
                    continue;
                }
                int x0 = x;
                while (x < width && m[x])
                    ++x;
                row.emplace_back(x0, x);
                covered += size_t(x - x0);
            }
        }
        if (row == band) continue;
        flush(y);
        band.swap(row);
        bandTop = y;
    }
    out.coverage = double(covered) / (double(width) * double(height));
    return out;
}

namespace {

uint32_t rgbAt(const uint8_t* pixels, size_t stride, int x, int y) {
    uint32_t p;
    std::memcpy(&p, pixels + size_t(y) * stride + size_t(x) * 4, 4);
    return p & 0x00ffffffu;
}

// The colour more than half of a line's pixels have, and how many have it (0 without one).
template <class At> std::pair<uint32_t, int> majority(int n, At at) {
    uint32_t candidate = 0;
    int votes = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t p = at(i);
        if (votes == 0) candidate = p;
        votes += p == candidate ? 1 : -1;
    }
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += at(i) == candidate;
    return count * 2 > n ? std::pair(candidate, count) : std::pair(0u, 0);
}

} // namespace

std::optional<std::vector<uint32_t>> plainBackground(const uint8_t* pixels, int width, int height,
                                                     size_t stride, double minShare) {
    if (width <= 0 || height <= 0 || !pixels) return std::nullopt;
    std::vector<uint32_t> rows(static_cast<size_t>(height)), columns(static_cast<size_t>(width));
    int64_t byRows = 0, byColumns = 0;
    bool rowsWhole = true, columnsWhole = true; // every line has a majority colour
    for (int y = 0; y < height; ++y) {
        auto [colour, count] = majority(width, [&](int x) { return rgbAt(pixels, stride, x, y); });
        rows[size_t(y)] = colour;
        byRows += count;
        rowsWhole = rowsWhole && count > 0;
    }
    for (int x = 0; x < width; ++x) {
        auto [colour, count] = majority(height, [&](int y) { return rgbAt(pixels, stride, x, y); });
        columns[size_t(x)] = colour;
        byColumns += count;
        columnsWhole = columnsWhole && count > 0;
    }
    const double total = double(width) * double(height);
    const bool useRows = rowsWhole && (byRows >= byColumns || !columnsWhole);
    if (useRows ? !(byRows >= minShare * total) : !(columnsWhole && byColumns >= minShare * total))
        return std::nullopt;
    std::vector<uint32_t> out(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[size_t(y) * size_t(width) + size_t(x)] =
                0xff000000u | (useRows ? rows[size_t(y)] : columns[size_t(x)]);
    return out;
}

} // namespace lumora::x11
