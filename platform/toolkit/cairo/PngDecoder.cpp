// PNG decoding on Linux with stb_image, its implementation compiled here and kept private.
#include "platform/toolkit/Backend.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <climits>

namespace halvo::toolkit {

bool decodePng(const unsigned char* data, std::size_t size, Image& out) {
    out = Image();
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char* rgba = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
    if (rgba == nullptr) {
        return false;
    }
    out.resize(w, h);
    out.blends = true;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = rgba + i * 4;
        const std::uint32_t a = p[3];
        // Premultiplied, rounded to nearest.
        const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        out.pixels[i] = (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
    }
    stbi_image_free(rgba);
    countDecodedImage();
    return true;
}

} // namespace halvo::toolkit
