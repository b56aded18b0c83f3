// Draws the editor's artwork: the panel (background.bmp, 24-bit), the knob film strip
// (knob.png, 101 images of 60 x 60) and the robot switch light (switch.png, off above, on
// below). Positions come from the parameter table, so the wells, windows and socket sit
// under their controls. The output is the same bytes on every run.
//
//   halvo-gen-artwork OUTDIR
#include "core/ParamSpec.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using halvo::kParamSpecs;

constexpr int kPanelWidth = 375;
constexpr int kPanelHeight = 104;
constexpr int kKnobSize = 60;
constexpr int kKnobImages = 101;
constexpr int kSwitchSize = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStartDegrees = 135.0; // lower left, in cairo's clockwise angles
constexpr double kSweepDegrees = 270.0;

// The knob's look, in pixels from its centre.
constexpr double kWellRadius = 21.0;
constexpr double kRingRadius = 18.5;
constexpr double kRingWidth = 3.0;
constexpr double kBodyRadius = 14.5;
constexpr double kFaceRadius = 11.5;

struct Rgb {
    double r, g, b;
};

Rgb hex(std::uint32_t v) {
    return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

void source(cairo_t* cr, std::uint32_t v, double alpha = 1.0) {
    const Rgb c = hex(v);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void stop(cairo_pattern_t* p, double at, std::uint32_t v, double alpha = 1.0) {
    const Rgb c = hex(v);
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// The screen angle of a knob value, clockwise from the x axis as cairo counts.
double valueAngle(double value) {
    return radians(kStartDegrees + kSweepDegrees * value);
}

// A small fixed generator, so that the panel's grain is the same on every run.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void fontFor(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// Text centred on x with extra spacing between the letters, baseline at y.
void spacedText(cairo_t* cr, const char* text, double x, double y, double spacing) {
    double width = 0.0;
    std::vector<double> advances;
    for (const char* p = text; *p != 0; ++p) {
        const char one[2] = {*p, 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        advances.push_back(e.x_advance);
        width += e.x_advance + (p[1] != 0 ? spacing : 0.0);
    }
    double at = std::round(x - width * 0.5);
    size_t i = 0;
    for (const char* p = text; *p != 0; ++p, ++i) {
        const char one[2] = {*p, 0};
        cairo_move_to(cr, at, y);
        cairo_show_text(cr, one);
        at += advances[i] + spacing;
    }
}

// An engraved label: a dark line below-right of the light text.
void engravedText(cairo_t* cr, const char* text, double x, double y, double spacing,
                  std::uint32_t colour) {
    source(cr, 0x000000, 0.55);
    spacedText(cr, text, x, y + 1.0, spacing);
    source(cr, colour);
    spacedText(cr, text, x, y, spacing);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void screw(cairo_t* cr, double x, double y, double r, double slot) {
    cairo_pattern_t* rim = cairo_pattern_create_linear(x, y - r, x, y + r);
    stop(rim, 0.0, 0x0b0c0e);
    stop(rim, 1.0, 0x5a5f67);
    cairo_arc(cr, x, y, r + 0.8, 0, 2 * kPi);
    cairo_set_source(cr, rim);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);
    cairo_pattern_t* head = cairo_pattern_create_radial(x - r * 0.4, y - r * 0.5, 0.2, x, y, r);
    stop(head, 0.0, 0x9ba1aa);
    stop(head, 1.0, 0x3d4148);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, radians(slot));
    source(cr, 0x1a1c20);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, -r * 0.75, 0);
    cairo_line_to(cr, r * 0.75, 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A vertical engraved rule.
void rule(cairo_t* cr, double x, double top, double bottom) {
    cairo_set_line_width(cr, 1.0);
    source(cr, 0x0c0d0f, 0.9);
    cairo_move_to(cr, x + 0.5, top);
    cairo_line_to(cr, x + 0.5, bottom);
    cairo_stroke(cr);
    source(cr, 0x4b4f57, 0.6);
    cairo_move_to(cr, x + 1.5, top);
    cairo_line_to(cr, x + 1.5, bottom);
    cairo_stroke(cr);
}

void knobWell(cairo_t* cr, double cx, double cy) {
    // A soft cast around the recess, then the recess with its lit lower lip.
    cairo_pattern_t* halo =
        cairo_pattern_create_radial(cx, cy, kWellRadius - 1, cx, cy, kWellRadius + 3.5);
    stop(halo, 0.0, 0x000000, 0.45);
    stop(halo, 1.0, 0x000000, 0.0);
    cairo_arc(cr, cx, cy, kWellRadius + 3.5, 0, 2 * kPi);
    cairo_set_source(cr, halo);
    cairo_fill(cr);
    cairo_pattern_destroy(halo);

    cairo_pattern_t* lip = cairo_pattern_create_linear(cx, cy - kWellRadius, cx, cy + kWellRadius);
    stop(lip, 0.0, 0x050506);
    stop(lip, 0.55, 0x1b1d21);
    stop(lip, 1.0, 0x5c616a);
    cairo_arc(cr, cx, cy, kWellRadius, 0, 2 * kPi);
    cairo_set_source(cr, lip);
    cairo_fill(cr);
    cairo_pattern_destroy(lip);

    cairo_pattern_t* floor = cairo_pattern_create_radial(cx, cy - 3, 2, cx, cy, kWellRadius - 1);
    stop(floor, 0.0, 0x1c1e22);
    stop(floor, 1.0, 0x0d0e10);
    cairo_arc(cr, cx, cy, kWellRadius - 1.0, 0, 2 * kPi);
    cairo_set_source(cr, floor);
    cairo_fill(cr);
    cairo_pattern_destroy(floor);

    // The unlit track of the value ring.
    cairo_set_line_width(cr, kRingWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    source(cr, 0x24272c);
    cairo_arc(cr, cx, cy, kRingRadius, valueAngle(0.0), valueAngle(1.0));
    cairo_stroke(cr);
    // The centre mark above the well.
    source(cr, 0x8e949c);
    cairo_arc(cr, cx, cy - kWellRadius - 2.5, 0.9, 0, 2 * kPi);
    cairo_fill(cr);
}

void displayWindow(cairo_t* cr, const halvo::ParamSpec& row) {
    const double x = row.x - 1.0;
    const double y = row.y - 1.0;
    const double w = row.width + 2.0;
    const double h = row.height + 2.0;
    // Lit lower edge, dark upper edge: the window sits below the panel's face.
    roundedRect(cr, x - 0.5, y - 0.5, w + 1.0, h + 1.0, 2.5);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, y - 0.5, 0, y + h + 0.5);
    stop(edge, 0.0, 0x040405);
    stop(edge, 1.0, 0x50545c);
    cairo_set_source(cr, edge);
    cairo_fill(cr);
    cairo_pattern_destroy(edge);
    roundedRect(cr, x + 0.5, y + 0.5, w - 1.0, h - 1.0, 2.0);
    cairo_pattern_t* glass = cairo_pattern_create_linear(0, y, 0, y + h);
    stop(glass, 0.0, 0x0a0809);
    stop(glass, 1.0, 0x1a1517);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
}

void switchSocket(cairo_t* cr, double cx, double cy) {
    cairo_pattern_t* bezel = cairo_pattern_create_linear(cx, cy - 9, cx, cy + 9);
    stop(bezel, 0.0, 0x6a6f78);
    stop(bezel, 1.0, 0x101114);
    cairo_arc(cr, cx, cy, 9.0, 0, 2 * kPi);
    cairo_set_source(cr, bezel);
    cairo_fill(cr);
    cairo_pattern_destroy(bezel);
    cairo_pattern_t* hole = cairo_pattern_create_linear(cx, cy - 7, cx, cy + 7);
    stop(hole, 0.0, 0x020202);
    stop(hole, 1.0, 0x1e2024);
    cairo_arc(cr, cx, cy, 7.2, 0, 2 * kPi);
    cairo_set_source(cr, hole);
    cairo_fill(cr);
    cairo_pattern_destroy(hole);
}

// Adds a fine horizontal grain to the panel face.
void brush(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Lcg rng{20240611u};
    for (int y = 0; y < kPanelHeight; ++y) {
        const int rowShade = static_cast<int>(rng.next() % 5) - 2;
        for (int x = 0; x < kPanelWidth; ++x) {
            const int grain = static_cast<int>(rng.next() % 7) - 3 + rowShade;
            auto* p = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
            std::uint32_t v = *p;
            std::uint32_t out = v & 0xff000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                int c = static_cast<int>((v >> shift) & 255) + grain;
                c = c < 0 ? 0 : (c > 255 ? 255 : c);
                out |= static_cast<std::uint32_t>(c) << shift;
            }
            *p = out;
        }
    }
    cairo_surface_mark_dirty(surface);
}

// A stylised voice: a few partials under a swelling envelope.
void voiceTrace(cairo_t* cr, double left, double right, double mid, double amplitude) {
    const int steps = 160;
    cairo_new_path(cr);
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double envelope = std::pow(std::sin(kPi * t), 1.6);
        const double wave = 0.70 * std::sin(2 * kPi * 6.0 * t) +
                            0.22 * std::sin(2 * kPi * 12.0 * t + 0.9) +
                            0.08 * std::sin(2 * kPi * 18.0 * t + 2.1);
        const double x = left + (right - left) * t;
        const double y = mid - amplitude * envelope * wave;
        if (i == 0) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
    }
}

const halvo::ParamSpec& row(const char* name) {
    for (const auto& r : kParamSpecs) {
        if (std::string(r.name) == name) {
            return r;
        }
    }
    std::fprintf(stderr, "no row %s\n", name);
    std::exit(1);
}

double centreX(const halvo::ParamSpec& r) {
    return r.x + r.width * 0.5;
}
double centreY(const halvo::ParamSpec& r) {
    return r.y + r.height * 0.5;
}

cairo_surface_t* drawBackground() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPanelWidth, kPanelHeight);
    cairo_t* cr = cairo_create(surface);

    cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, 0, kPanelHeight);
    stop(face, 0.0, 0x3a3d44);
    stop(face, 0.5, 0x2c2f35);
    stop(face, 1.0, 0x212328);
    cairo_rectangle(cr, 0, 0, kPanelWidth, kPanelHeight);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    cairo_destroy(cr);
    brush(surface);
    cr = cairo_create(surface);

    // The panel's edge: a dark outline with a lit top and left inside it.
    cairo_set_line_width(cr, 1.0);
    source(cr, 0x0a0b0d);
    cairo_rectangle(cr, 0.5, 0.5, kPanelWidth - 1.0, kPanelHeight - 1.0);
    cairo_stroke(cr);
    source(cr, 0x62666f, 0.8);
    cairo_move_to(cr, 1.5, kPanelHeight - 1.5);
    cairo_line_to(cr, 1.5, 1.5);
    cairo_line_to(cr, kPanelWidth - 1.5, 1.5);
    cairo_stroke(cr);
    source(cr, 0x131417, 0.9);
    cairo_move_to(cr, kPanelWidth - 1.5, 1.5);
    cairo_line_to(cr, kPanelWidth - 1.5, kPanelHeight - 1.5);
    cairo_line_to(cr, 1.5, kPanelHeight - 1.5);
    cairo_stroke(cr);

    const auto& formant = row("Formant");
    const auto& pitch = row("Pitch");
    const auto& mix = row("Mix");
    const auto& robot = row("Robot");

    // Rules between the groups, and screws at the left edge.
    rule(cr, (formant.x + formant.width + row("_Pitch").x) / 2.0 - 1.0, 10, kPanelHeight - 10);
    rule(cr, (robot.x + robot.width + row("_Mix").x) / 2.0 - 1.0, 10, kPanelHeight - 10);
    screw(cr, 11.5, 11.5, 3.6, 35);
    screw(cr, 11.5, kPanelHeight - 11.5, 3.6, 110);

    for (const auto* knob : {&formant, &pitch, &mix}) {
        knobWell(cr, centreX(*knob), centreY(*knob));
    }
    for (const auto& r : kParamSpecs) {
        if (r.controlKind == halvo::kValueDisplay) {
            displayWindow(cr, r);
        }
    }
    switchSocket(cr, centreX(robot), centreY(robot));

    // Group labels under the controls.
    const double labelY = 82.0;
    fontFor(cr, 8.5, true);
    engravedText(cr, "FORMANT", centreX(formant), labelY, 1.3, 0xb9bec6);
    engravedText(cr, "PITCH", centreX(pitch), labelY, 1.3, 0xb9bec6);
    engravedText(cr, "MIX", centreX(mix), labelY, 1.3, 0xb9bec6);
    fontFor(cr, 6.5, true);
    engravedText(cr, "ROBOT", centreX(robot), robot.y + robot.height + 10.0, 1.0, 0x8fd6a4);
    // Thin underlines tie each label to its group.
    cairo_set_line_width(cr, 1.0);
    for (const auto* knob : {&formant, &pitch, &mix}) {
        const double cx = centreX(*knob);
        source(cr, 0x0c0d0f, 0.8);
        cairo_move_to(cr, cx - 22, labelY + 5.5);
        cairo_line_to(cr, cx + 22, labelY + 5.5);
        cairo_stroke(cr);
        source(cr, 0x50545c, 0.5);
        cairo_move_to(cr, cx - 22, labelY + 6.5);
        cairo_line_to(cr, cx + 22, labelY + 6.5);
        cairo_stroke(cr);
    }

    // The decorative plate right of the Mix knob.
    const double plateLeft = mix.x + mix.width + 8.0;
    const double plateRight = kPanelWidth - 7.0;
    const double plateTop = 7.0;
    const double plateBottom = kPanelHeight - 7.0;
    const double plateWidth = plateRight - plateLeft;
    const double plateHeight = plateBottom - plateTop;
    roundedRect(cr, plateLeft - 1.0, plateTop - 1.0, plateWidth + 2.0, plateHeight + 2.0, 5.0);
    source(cr, 0x08090a, 0.85);
    cairo_fill(cr);
    roundedRect(cr, plateLeft, plateTop, plateWidth, plateHeight, 4.0);
    cairo_pattern_t* plate = cairo_pattern_create_linear(0, plateTop, 0, plateBottom);
    stop(plate, 0.0, 0x4a4e56);
    stop(plate, 0.08, 0x34373d);
    stop(plate, 1.0, 0x1f2125);
    cairo_set_source(cr, plate);
    cairo_fill(cr);
    cairo_pattern_destroy(plate);
    // Its inset screen, where the voice is drawn.
    const double screenLeft = plateLeft + 8.0;
    const double screenRight = plateRight - 8.0;
    roundedRect(cr, screenLeft, 42.0, screenRight - screenLeft, 30.0, 3.0);
    cairo_pattern_t* screen = cairo_pattern_create_linear(0, 42, 0, 72);
    stop(screen, 0.0, 0x07090a);
    stop(screen, 1.0, 0x111517);
    cairo_set_source(cr, screen);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.0);
    source(cr, 0x565b63, 0.7);
    cairo_stroke(cr);
    // A faint grid and the traces.
    cairo_save(cr);
    roundedRect(cr, screenLeft + 1, 43.0, screenRight - screenLeft - 2, 28.0, 2.5);
    cairo_clip(cr);
    source(cr, 0x2f6a48, 0.22);
    for (double gx = screenLeft + 8.5; gx < screenRight; gx += 10.0) {
        cairo_move_to(cr, gx, 43);
        cairo_line_to(cr, gx, 71);
    }
    for (double gy = 47.5; gy < 71; gy += 6.0) {
        cairo_move_to(cr, screenLeft, gy);
        cairo_line_to(cr, screenRight, gy);
    }
    cairo_stroke(cr);
    voiceTrace(cr, screenLeft + 3, screenRight - 3, 57.0, 11.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 3.5);
    source(cr, 0x52d98a, 0.18);
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 1.2);
    source(cr, 0x7cf0ab);
    cairo_stroke(cr);
    cairo_restore(cr);

    const double plateCentre = (plateLeft + plateRight) * 0.5;
    fontFor(cr, 21.0, true);
    source(cr, 0x000000, 0.6);
    spacedText(cr, "Halvo", plateCentre + 0.8, 33.8, 1.2);
    source(cr, 0xe9ebee);
    spacedText(cr, "Halvo", plateCentre, 33.0, 1.2);
    fontFor(cr, 6.5, true);
    engravedText(cr, "VOICE  CHANGER", plateCentre, 84.0, 1.4, 0x9aa0a8);
    for (const double sx : {plateLeft + 6.0, plateRight - 6.0}) {
        screw(cr, sx, plateTop + 6.0, 2.3, sx < plateCentre ? 60 : 150);
        screw(cr, sx, plateBottom - 6.0, 2.3, sx < plateCentre ? 10 : 95);
    }

    cairo_destroy(cr);
    return surface;
}

void drawKnobImage(cairo_t* cr, double value) {
    const double cx = kKnobSize * 0.5;
    const double cy = kKnobSize * 0.5;
    const double angle = valueAngle(value);

    // The lit ring from the start to the value, with a soft glow beneath.
    if (value > 0.0) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_width(cr, kRingWidth + 3.0);
        source(cr, 0x3ee08c, 0.16);
        cairo_arc(cr, cx, cy, kRingRadius, valueAngle(0.0), angle);
        cairo_stroke(cr);
        cairo_set_line_width(cr, kRingWidth);
        source(cr, 0x5fe8a0);
        cairo_arc(cr, cx, cy, kRingRadius, valueAngle(0.0), angle);
        cairo_stroke(cr);
    }

    // Cast shadow, body, its bevel and face.
    cairo_pattern_t* shadow = cairo_pattern_create_radial(cx, cy + 1.5, kBodyRadius - 2.0, cx,
                                                          cy + 1.5, kBodyRadius + 2.0);
    stop(shadow, 0.0, 0x000000, 0.7);
    stop(shadow, 1.0, 0x000000, 0.0);
    cairo_arc(cr, cx, cy + 1.5, kBodyRadius + 2.0, 0, 2 * kPi);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);

    cairo_pattern_t* body = cairo_pattern_create_linear(cx, cy - kBodyRadius, cx, cy + kBodyRadius);
    stop(body, 0.0, 0x70757e);
    stop(body, 0.5, 0x3b3f46);
    stop(body, 1.0, 0x1c1e22);
    cairo_arc(cr, cx, cy, kBodyRadius, 0, 2 * kPi);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);

    // Grip ridges turn with the knob; the light stays put.
    cairo_set_line_width(cr, 0.8);
    for (int i = 0; i < 36; ++i) {
        const double a = angle + 2 * kPi * i / 36.0;
        const double lit = 0.5 - 0.5 * std::sin(a); // brighter towards the top
        source(cr, lit > 0.5 ? 0xc9ced6 : 0x0b0c0e, 0.10 + 0.22 * std::fabs(lit - 0.5));
        cairo_move_to(cr, cx + std::cos(a) * (kFaceRadius + 0.6),
                      cy + std::sin(a) * (kFaceRadius + 0.6));
        cairo_line_to(cr, cx + std::cos(a) * (kBodyRadius - 0.4),
                      cy + std::sin(a) * (kBodyRadius - 0.4));
        cairo_stroke(cr);
    }

    cairo_set_line_width(cr, 1.0);
    cairo_pattern_t* rim = cairo_pattern_create_linear(cx, cy - kBodyRadius, cx, cy + kBodyRadius);
    stop(rim, 0.0, 0x9aa0a9, 0.9);
    stop(rim, 1.0, 0x050506, 0.9);
    cairo_arc(cr, cx, cy, kBodyRadius - 0.5, 0, 2 * kPi);
    cairo_set_source(cr, rim);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);

    cairo_pattern_t* face =
        cairo_pattern_create_radial(cx - 3.0, cy - 4.5, 1.0, cx, cy, kFaceRadius);
    stop(face, 0.0, 0x5d626b);
    stop(face, 1.0, 0x2c2f35);
    cairo_arc(cr, cx, cy, kFaceRadius, 0, 2 * kPi);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);
    cairo_pattern_t* edge = cairo_pattern_create_linear(cx, cy - kFaceRadius, cx, cy + kFaceRadius);
    stop(edge, 0.0, 0x15171a, 0.8);
    stop(edge, 1.0, 0x8d939c, 0.6);
    cairo_arc(cr, cx, cy, kFaceRadius, 0, 2 * kPi);
    cairo_set_source(cr, edge);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);

    // The pointer, with a dark groove beside it.
    const double dx = std::cos(angle);
    const double dy = std::sin(angle);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2.6);
    source(cr, 0x0b0c0e, 0.7);
    cairo_move_to(cr, cx + dx * 3.5 + 0.4, cy + dy * 3.5 + 0.7);
    cairo_line_to(cr, cx + dx * 10.5 + 0.4, cy + dy * 10.5 + 0.7);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.0);
    source(cr, 0xf2f4f6);
    cairo_move_to(cr, cx + dx * 3.5, cy + dy * 3.5);
    cairo_line_to(cr, cx + dx * 10.5, cy + dy * 10.5);
    cairo_stroke(cr);
}

cairo_surface_t* drawKnobStrip() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kKnobSize, kKnobSize * kKnobImages);
    cairo_t* cr = cairo_create(surface);
    for (int k = 0; k < kKnobImages; ++k) {
        cairo_save(cr);
        cairo_translate(cr, 0, k * kKnobSize);
        cairo_rectangle(cr, 0, 0, kKnobSize, kKnobSize);
        cairo_clip(cr);
        drawKnobImage(cr, static_cast<double>(k) / (kKnobImages - 1));
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    return surface;
}

void drawLight(cairo_t* cr, bool lit) {
    const double c = kSwitchSize * 0.5;
    if (lit) {
        cairo_pattern_t* halo = cairo_pattern_create_radial(c, c, 3.0, c, c, 8.0);
        stop(halo, 0.0, 0x4dff88, 0.65);
        stop(halo, 1.0, 0x4dff88, 0.0);
        cairo_arc(cr, c, c, 8.0, 0, 2 * kPi);
        cairo_set_source(cr, halo);
        cairo_fill(cr);
        cairo_pattern_destroy(halo);
    }
    cairo_pattern_t* dome = cairo_pattern_create_radial(c - 1.2, c - 1.8, 0.5, c, c, 6.0);
    if (lit) {
        stop(dome, 0.0, 0xeafff0);
        stop(dome, 0.35, 0x6cf59a);
        stop(dome, 1.0, 0x168a3e);
    } else {
        stop(dome, 0.0, 0x46524a);
        stop(dome, 0.5, 0x222a25);
        stop(dome, 1.0, 0x0c100d);
    }
    cairo_arc(cr, c, c, 6.0, 0, 2 * kPi);
    cairo_set_source(cr, dome);
    cairo_fill(cr);
    cairo_pattern_destroy(dome);
    cairo_set_line_width(cr, 0.8);
    source(cr, 0x000000, 0.6);
    cairo_arc(cr, c, c, 5.9, 0, 2 * kPi);
    cairo_stroke(cr);
    source(cr, 0xffffff, lit ? 0.55 : 0.22);
    cairo_arc(cr, c - 1.8, c - 2.2, 1.3, 0, 2 * kPi);
    cairo_fill(cr);
}

cairo_surface_t* drawSwitch() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSwitchSize, kSwitchSize * 2);
    cairo_t* cr = cairo_create(surface);
    drawLight(cr, false);
    cairo_translate(cr, 0, kSwitchSize);
    drawLight(cr, true);
    cairo_destroy(cr);
    return surface;
}

void putLe(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 255));
    }
}

// A 24-bit bottom-up BMP file.
bool writeBmp(cairo_surface_t* surface, const std::string& path) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(h);
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    putLe(out, 14 + 40 + imageBytes, 4);
    putLe(out, 0, 4);
    putLe(out, 14 + 40, 4);
    putLe(out, 40, 4);
    putLe(out, static_cast<std::uint32_t>(w), 4);
    putLe(out, static_cast<std::uint32_t>(h), 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    putLe(out, 0, 4);
    putLe(out, imageBytes, 4);
    putLe(out, 2835, 4); // 72 dpi
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            putLe(out, row[x] & 0xffffffu, 3); // blue, green, red
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(w) * 3; pad < rowBytes; ++pad) {
            out.push_back(0);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

bool writePng(cairo_surface_t* surface, const std::string& path) {
    return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvo-gen-artwork OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    cairo_surface_t* background = drawBackground();
    cairo_surface_t* knob = drawKnobStrip();
    cairo_surface_t* light = drawSwitch();
    const bool ok = writeBmp(background, dir + "/background.bmp") &&
                    writePng(knob, dir + "/knob.png") && writePng(light, dir + "/switch.png");
    cairo_surface_destroy(background);
    cairo_surface_destroy(knob);
    cairo_surface_destroy(light);
    if (!ok) {
        std::fprintf(stderr, "halvo-gen-artwork: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
