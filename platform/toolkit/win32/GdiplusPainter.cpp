// The Windows painter: GDI+ on a bitmap over the frame's pixels (premultiplied ARGB, the
// layout GDI+ calls 32bppPARGB). Text is Arial in the size of the font number. Images are
// decoded by GDI+ into our own pixel memory, so that cached images outlive GDI+ sessions.
#include "Gdiplus.h"

#include "platform/toolkit/Backend.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace halvo::toolkit {

namespace {

std::unique_ptr<Gdiplus::Bitmap> wrap(const Image& image) {
    return std::make_unique<Gdiplus::Bitmap>(
        image.width, image.height, image.width * 4, PixelFormat32bppPARGB,
        reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(image.pixels.data())));
}

Gdiplus::Color colour(const CColor& c) {
    return Gdiplus::Color(c.alpha, c.red, c.green, c.blue);
}

std::wstring wide(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    }
    out.resize(std::wcslen(out.c_str()));
    return out;
}

class GdiplusPainter final : public Painter {
public:
    explicit GdiplusPainter(Image& target) {
        ensureGdiplus();
        if (target.width > 0 && target.height > 0) {
            bitmap = wrap(target);
            graphics = std::make_unique<Gdiplus::Graphics>(bitmap.get());
            graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
            graphics->SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
            graphics->SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        }
    }

    void setClip(const CRect& clip) override {
        if (graphics) {
            graphics->SetClip(Gdiplus::Rect(clip.left, clip.top, std::max(clip.width(), 0),
                                            std::max(clip.height(), 0)));
        }
    }

    void fillRect(const CRect& rect, const CColor& color) override {
        if (!graphics || rect.isEmpty()) {
            return;
        }
        Gdiplus::SolidBrush brush(colour(color));
        graphics->FillRectangle(&brush, rect.left, rect.top, rect.width(), rect.height());
    }

    void frameRect(const CRect& rect, const CColor& color) override {
        if (!graphics || rect.isEmpty()) {
            return;
        }
        Gdiplus::Pen pen(colour(color), 1.0f);
        graphics->DrawRectangle(&pen, rect.left, rect.top, rect.width() - 1, rect.height() - 1);
    }

    void line(const CPoint& from, const CPoint& to, const CColor& color) override {
        if (!graphics) {
            return;
        }
        Gdiplus::Pen pen(colour(color), 1.0f);
        graphics->DrawLine(&pen, from.h, from.v, to.h, to.v);
    }

    void image(const Image& source, const CRect& dest, const CPoint& offset) override {
        if (!graphics || dest.isEmpty() || source.width <= 0 || source.height <= 0) {
            return;
        }
        const CRect inside = dest.intersection(CRect(dest.left - offset.h, dest.top - offset.v,
                                                     dest.left - offset.h + source.width,
                                                     dest.top - offset.v + source.height));
        if (inside.isEmpty()) {
            return;
        }
        std::unique_ptr<Gdiplus::Bitmap> src = wrap(source);
        graphics->SetCompositingMode(source.blends ? Gdiplus::CompositingModeSourceOver
                                                   : Gdiplus::CompositingModeSourceCopy);
        graphics->DrawImage(src.get(),
                            Gdiplus::Rect(inside.left, inside.top, inside.width(), inside.height()),
                            inside.left - dest.left + offset.h, inside.top - dest.top + offset.v,
                            inside.width(), inside.height(), Gdiplus::UnitPixel);
        graphics->SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    }

    void text(const char* text, const CRect& rect, int fontId, const CColor& color,
              CHoriTxtAlign align) override {
        if (!graphics || text == nullptr || text[0] == 0 || rect.isEmpty()) {
            return;
        }
        Gdiplus::Font font(L"Arial", static_cast<Gdiplus::REAL>(fontPixelSize(fontId)),
                           Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        Gdiplus::StringFormat format;
        format.SetAlignment(align == kLeftText    ? Gdiplus::StringAlignmentNear
                            : align == kRightText ? Gdiplus::StringAlignmentFar
                                                  : Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
        Gdiplus::SolidBrush brush(colour(color));
        const std::wstring w = wide(text);
        graphics->DrawString(w.c_str(), static_cast<INT>(w.size()), &font,
                             Gdiplus::RectF(static_cast<Gdiplus::REAL>(rect.left),
                                            static_cast<Gdiplus::REAL>(rect.top),
                                            static_cast<Gdiplus::REAL>(rect.width()),
                                            static_cast<Gdiplus::REAL>(rect.height())),
                             &format, &brush);
    }

    int textWidth(const char* text, int fontId) override {
        if (!graphics || text == nullptr || text[0] == 0) {
            return 0;
        }
        Gdiplus::Font font(L"Arial", static_cast<Gdiplus::REAL>(fontPixelSize(fontId)),
                           Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        const std::wstring w = wide(text);
        Gdiplus::RectF box;
        graphics->MeasureString(w.c_str(), static_cast<INT>(w.size()), &font, Gdiplus::PointF(0, 0),
                                Gdiplus::StringFormat::GenericTypographic(), &box);
        return static_cast<int>(box.Width + 0.5f);
    }

private:
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    std::unique_ptr<Gdiplus::Graphics> graphics;
};

bool pngEncoder(CLSID& out) {
    UINT count = 0;
    UINT bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) {
        return false;
    }
    std::vector<unsigned char> storage(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            out = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<Painter> createPainter(Image& target) {
    return std::make_unique<GdiplusPainter>(target);
}

bool decodePng(const unsigned char* data, std::size_t size, Image& out) {
    out = Image();
    if (data == nullptr || size == 0 || size > 0x7fffffff) {
        return false;
    }
    ensureGdiplus();
    IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
    if (stream == nullptr) {
        return false;
    }
    bool decoded = false;
    {
        std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
        if (bitmap && bitmap->GetLastStatus() == Gdiplus::Ok) {
            const int w = static_cast<int>(bitmap->GetWidth());
            const int h = static_cast<int>(bitmap->GetHeight());
            Gdiplus::BitmapData locked{};
            Gdiplus::Rect all(0, 0, w, h);
            if (w > 0 && h > 0 &&
                bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB,
                                 &locked) == Gdiplus::Ok) {
                out.resize(w, h);
                out.blends = true;
                for (int y = 0; y < h; ++y) {
                    const auto* row = static_cast<const unsigned char*>(locked.Scan0) +
                                      static_cast<std::ptrdiff_t>(y) * locked.Stride;
                    std::memcpy(out.pixels.data() + static_cast<size_t>(y) * w, row,
                                static_cast<size_t>(w) * 4);
                }
                bitmap->UnlockBits(&locked);
                decoded = true;
            }
        }
    }
    stream->Release();
    if (decoded) {
        countDecodedImage();
    }
    return decoded;
}

bool writePng(const Image& image, const char* path) {
    if (path == nullptr || image.width <= 0 || image.height <= 0) {
        return false;
    }
    ensureGdiplus();
    CLSID encoder;
    if (!pngEncoder(encoder)) {
        return false;
    }
    std::unique_ptr<Gdiplus::Bitmap> bitmap = wrap(image);
    return bitmap->Save(wide(path).c_str(), &encoder, nullptr) == Gdiplus::Ok;
}

} // namespace halvo::toolkit
