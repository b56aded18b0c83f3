// The toolkit's value types: points, rectangles, colours, mouse state bits, keys and fonts.
#pragma once

#include <cstdint>

using CCoord = std::int32_t; // whole pixels

struct CPoint {
    CCoord h = 0;
    CCoord v = 0;

    constexpr CPoint() = default;
    constexpr CPoint(CCoord h, CCoord v) : h(h), v(v) {}
    constexpr bool operator==(const CPoint&) const = default;
};

// Left and top are inside, right and bottom outside.
struct CRect {
    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(CCoord left, CCoord top, CCoord right, CCoord bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
    constexpr bool operator==(const CRect&) const = default;

    constexpr CCoord width() const { return right - left; }
    constexpr CCoord height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    constexpr bool pointInside(const CPoint& p) const {
        return p.h >= left && p.h < right && p.v >= top && p.v < bottom;
    }
    constexpr bool intersects(const CRect& r) const {
        return !isEmpty() && !r.isEmpty() && left < r.right && r.left < right && top < r.bottom &&
               r.top < bottom;
    }
    constexpr CRect intersection(const CRect& r) const {
        CRect out(left > r.left ? left : r.left, top > r.top ? top : r.top,
                  right < r.right ? right : r.right, bottom < r.bottom ? bottom : r.bottom);
        return out.isEmpty() ? CRect() : out;
    }
    constexpr CRect united(const CRect& r) const {
        if (isEmpty()) {
            return r;
        }
        if (r.isEmpty()) {
            return *this;
        }
        return CRect(left < r.left ? left : r.left, top < r.top ? top : r.top,
                     right > r.right ? right : r.right, bottom > r.bottom ? bottom : r.bottom);
    }
    constexpr CPoint topLeft() const { return CPoint(left, top); }
};

struct CColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

constexpr CColor kBlackCColor{0, 0, 0, 255};
constexpr CColor kWhiteCColor{255, 255, 255, 255};

// Mouse buttons and modifier keys, as one set of bits.
enum CButtonState : long {
    kLButton = 1,
    kMButton = 2,
    kRButton = 4,
    kShift = 8,
    kControl = 16,
    kAlt = 32,
};
constexpr long kButtonBits = kLButton | kMButton | kRButton;
constexpr long kModifierBits = kShift | kControl | kAlt;

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

// Font numbers; every one is the toolkit's sans-serif face at the size given in Backend.h.
enum CFontId : int {
    kSystemFont = 0,
    kNormalFontVeryBig,
    kNormalFontBig,
    kNormalFont,
    kNormalFontSmall, // 11 pixels: the value displays
    kNormalFontSmaller,
    kNormalFontVerySmall,
    kSymbolFont,
    kNumStandardFonts
};

// A key as the host's editor key calls carry it: a character, a virtual key, modifiers.
struct CKeyCode {
    std::int32_t character = 0;
    unsigned char virt = 0;
    unsigned char modifier = 0;
};

// The host's virtual key numbers and modifier bits for editor key calls.
namespace halvo::keys {
constexpr unsigned char kBack = 1;
constexpr unsigned char kTab = 2;
constexpr unsigned char kReturn = 4;
constexpr unsigned char kEscape = 6;
constexpr unsigned char kSpace = 7;
constexpr unsigned char kEnd = 9;
constexpr unsigned char kHome = 10;
constexpr unsigned char kLeft = 11;
constexpr unsigned char kUp = 12;
constexpr unsigned char kRight = 13;
constexpr unsigned char kDown = 14;
constexpr unsigned char kEnter = 19;
constexpr unsigned char kDelete = 22;

constexpr unsigned char kModShift = 1;
constexpr unsigned char kModAlt = 2;
constexpr unsigned char kModCommand = 4;
constexpr unsigned char kModControl = 8;
} // namespace halvo::keys
