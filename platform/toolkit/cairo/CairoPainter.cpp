// The Linux painter: cairo on an image surface over the frame's pixels. Text is "Liberation
// Sans" (metrically Arial) in the size of the font number.
#include "platform/toolkit/Backend.h"

#include <cairo.h>

#include <cmath>

namespace halvo::toolkit {

namespace {

constexpr const char* kFontFace = "Liberation Sans";

cairo_surface_t* wrap(const Image& image) {
    // cairo's ARGB32 is exactly the Image layout; the stride of that format is width x 4.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())),
        CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
}

void setColor(cairo_t* cr, const CColor& c) {
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

class CairoPainter final : public Painter {
public:
    explicit CairoPainter(Image& target) : surface(wrap(target)), cr(cairo_create(surface)) {
        options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_set_font_options(cr, options);
        cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~CairoPainter() override {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_font_options_destroy(options);
    }
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    void setClip(const CRect& clip) override {
        cairo_reset_clip(cr);
        cairo_rectangle(cr, clip.left, clip.top, clip.width() > 0 ? clip.width() : 0,
                        clip.height() > 0 ? clip.height() : 0);
        cairo_clip(cr);
    }

    void fillRect(const CRect& rect, const CColor& color) override {
        if (rect.isEmpty()) {
            return;
        }
        setColor(cr, color);
        cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
        cairo_fill(cr);
    }

    void frameRect(const CRect& rect, const CColor& color) override {
        if (rect.isEmpty()) {
            return;
        }
        setColor(cr, color);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, rect.left + 0.5, rect.top + 0.5, rect.width() - 1.0,
                        rect.height() - 1.0);
        cairo_stroke(cr);
    }

    void line(const CPoint& from, const CPoint& to, const CColor& color) override {
        setColor(cr, color);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, from.h + 0.5, from.v + 0.5);
        cairo_line_to(cr, to.h + 0.5, to.v + 0.5);
        cairo_stroke(cr);
    }

    void image(const Image& source, const CRect& dest, const CPoint& offset) override {
        if (dest.isEmpty() || source.width <= 0 || source.height <= 0) {
            return;
        }
        cairo_surface_t* src = wrap(source);
        cairo_save(cr);
        cairo_set_operator(cr, source.blends ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, src, dest.left - offset.h, dest.top - offset.v);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        // Only the source's own pixels: a part beyond the image leaves the target alone.
        const CRect inside = dest.intersection(CRect(dest.left - offset.h, dest.top - offset.v,
                                                     dest.left - offset.h + source.width,
                                                     dest.top - offset.v + source.height));
        if (!inside.isEmpty()) {
            cairo_rectangle(cr, inside.left, inside.top, inside.width(), inside.height());
            cairo_fill(cr);
        }
        cairo_restore(cr);
        cairo_surface_destroy(src);
    }

    void text(const char* text, const CRect& rect, int fontId, const CColor& color,
              CHoriTxtAlign align) override {
        if (text == nullptr || text[0] == 0 || rect.isEmpty()) {
            return;
        }
        cairo_set_font_size(cr, fontPixelSize(fontId));
        cairo_font_extents_t font;
        cairo_font_extents(cr, &font);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text, &extents);
        double x = rect.left + 1.0;
        if (align == kCenterText) {
            x = rect.left + (rect.width() - extents.x_advance) * 0.5;
        } else if (align == kRightText) {
            x = rect.right - 1.0 - extents.x_advance;
        }
        const double baseline = rect.top + (rect.height() + font.ascent - font.descent) * 0.5;
        cairo_save(cr);
        cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
        cairo_clip(cr);
        setColor(cr, color);
        cairo_move_to(cr, std::round(x), std::round(baseline));
        cairo_show_text(cr, text);
        cairo_restore(cr);
    }

    int textWidth(const char* text, int fontId) override {
        if (text == nullptr || text[0] == 0) {
            return 0;
        }
        cairo_set_font_size(cr, fontPixelSize(fontId));
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text, &extents);
        return static_cast<int>(std::lround(extents.x_advance));
    }

private:
    cairo_surface_t* surface;
    cairo_t* cr;
    cairo_font_options_t* options;
};

} // namespace

std::unique_ptr<Painter> createPainter(Image& target) {
    return std::make_unique<CairoPainter>(target);
}

bool writePng(const Image& image, const char* path) {
    if (path == nullptr || image.width <= 0 || image.height <= 0) {
        return false;
    }
    cairo_surface_t* surface = wrap(image);
    const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

} // namespace halvo::toolkit
