// What every backend shares: the image record, the decode counter, font sizes, the knob
// mode, and the reader of BITMAP resources.
#include "Backend.h"

#include <atomic>
#include <cstring>

namespace halvo::toolkit {

namespace {
std::atomic<long> decoded{0};
std::atomic<int> currentKnobMode{kCircularMode};

std::uint32_t readLe(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::uint32_t opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xff000000u | (r << 16) | (g << 8) | b;
}
} // namespace

void Image::resize(int w, int h) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
}

long decodedImageCount() {
    return decoded.load(std::memory_order_relaxed);
}
void countDecodedImage() {
    decoded.fetch_add(1, std::memory_order_relaxed);
}

int fontPixelSize(int fontId) {
    static constexpr int kSizes[kNumStandardFonts] = {12, 18, 14, 12, 11, 10, 9, 12};
    return fontId >= 0 && fontId < kNumStandardFonts ? kSizes[fontId] : 12;
}

void setKnobMode(int mode) {
    currentKnobMode.store(mode, std::memory_order_relaxed);
}
int knobMode() {
    return currentKnobMode.load(std::memory_order_relaxed);
}

// An uncompressed device-independent bitmap of 1, 4, 8, 24 or 32 bits per pixel, bottom-up
// or top-down, starting at its info header. Every size is checked against the data.
bool decodeDib(const unsigned char* data, std::size_t size, Image& out) {
    out = Image();
    if (data == nullptr || size < 40) {
        return false;
    }
    const std::uint32_t headerSize = readLe(data, 4);
    const auto width = static_cast<std::int32_t>(readLe(data + 4, 4));
    const auto rawHeight = static_cast<std::int32_t>(readLe(data + 8, 4));
    const std::uint32_t bits = readLe(data + 14, 2);
    const std::uint32_t compression = readLe(data + 16, 4);
    std::uint32_t colours = readLe(data + 32, 4);
    if (headerSize < 40 || headerSize > size || width <= 0 || width > 32768 || rawHeight == 0 ||
        rawHeight < -32768 || rawHeight > 32768 ||
        (compression != 0 && !(compression == 3 && bits == 32))) {
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return false;
    }
    const bool topDown = rawHeight < 0;
    const std::int32_t height = topDown ? -rawHeight : rawHeight;
    std::size_t paletteOffset = headerSize;
    if (compression == 3 && headerSize == 40) {
        paletteOffset += 12; // the three masks follow a plain info header
    }
    if (bits <= 8 && colours == 0) {
        colours = 1u << bits;
    }
    if (bits > 8) {
        colours = 0;
    }
    const std::size_t pixelOffset = paletteOffset + static_cast<std::size_t>(colours) * 4;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    if (pixelOffset > size || stride * static_cast<std::size_t>(height) > size - pixelOffset) {
        return false;
    }
    out.resize(width, height);
    out.blends = false;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int32_t row = topDown ? y : height - 1 - y;
        const unsigned char* src = data + pixelOffset + stride * static_cast<std::size_t>(row);
        std::uint32_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::int32_t x = 0; x < width; ++x) {
            if (bits == 24) {
                const unsigned char* p = src + static_cast<std::size_t>(x) * 3;
                dst[x] = opaque(p[2], p[1], p[0]);
            } else if (bits == 32) {
                const unsigned char* p = src + static_cast<std::size_t>(x) * 4;
                dst[x] = opaque(p[2], p[1], p[0]);
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const unsigned shift = static_cast<unsigned>(8 - bits - (bit % 8));
                const std::uint32_t index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
                if (index >= colours) {
                    dst[x] = opaque(0, 0, 0);
                    continue;
                }
                const unsigned char* c = data + paletteOffset + index * 4;
                dst[x] = opaque(c[2], c[1], c[0]);
            }
        }
    }
    countDecodedImage();
    return true;
}

} // namespace halvo::toolkit
