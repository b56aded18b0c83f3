// Text in the records of the VST 3 interfaces: 16-bit code units (UTF-16) in fixed arrays, and
// the hexadecimal form of an identifier. Nothing here allocates.
#pragma once

#include "platform/vst3/Vst3Base.h"

#include <cstddef>

namespace halvo::vst3 {

// Copies UTF-8 text into a UTF-16 array of capacity units, always terminated; a malformed
// byte becomes U+FFFD, text beyond the capacity is cut.
inline void toUtf16(const char* text, char16* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) {
        return;
    }
    std::size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*s != 0 && n + 1 < capacity) {
        char32_t c = *s++;
        int more = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07, more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F, more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F, more = 1;
        } else if (c >= 0x80) {
            c = 0xFFFD;
        }
        if (c >= 0xF8) {
            c = 0xFFFD, more = 0;
        }
        for (; more > 0; --more) {
            if ((*s & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c >= 0x10000) {
            if (n + 2 >= capacity) {
                break;
            }
            c -= 0x10000;
            out[n++] = static_cast<char16>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16>(c);
        }
    }
    out[n] = 0;
}

// Copies UTF-16 text of at most units code units (or up to its terminator) into a UTF-8
// buffer of size bytes, always terminated.
inline void toUtf8(const char16* text, std::size_t units, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; text != nullptr && i < units && text[i] != 0; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        char bytes[4];
        int count = 0;
        if (c < 0x80) {
            bytes[count++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (n + count >= size) {
            break;
        }
        for (int k = 0; k < count; ++k) {
            out[n++] = bytes[k];
        }
    }
    out[n] = 0;
}

// Copies ASCII or UTF-8 text into a fixed char array, cut and always terminated.
inline void copyText(const char* text, char* out, std::size_t size) {
    std::size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n + 1 < size; ++n) {
        out[n] = text[n];
    }
    if (size > 0) {
        out[n] = 0;
    }
}

// The 32 hexadecimal digits of an identifier's bytes in memory order (upper case).
inline void uidToHex(const char* uid, char out[33]) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(uid[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    out[32] = 0;
}

} // namespace halvo::vst3
