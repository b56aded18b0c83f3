// The drawing context a view draws with: colours, font and a painter on the frame's image.
#pragma once

#include "Backend.h"
#include "Types.h"

class CFrame;

class CDrawContext {
public:
    CDrawContext(halvo::toolkit::Painter& painter, CFrame* frame) : out(painter), owner(frame) {}
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    void setFillColor(const CColor& color) { fillColor = color; }
    void setFrameColor(const CColor& color) { frameColor = color; }
    void setFontColor(const CColor& color) { fontColor = color; }
    void setFont(int id) { fontId = id; }
    CColor getFontColor() const { return fontColor; }
    int getFont() const { return fontId; }

    void setClipRect(const CRect& clip) { out.setClip(clip); }
    void fillRect(const CRect& rect) { out.fillRect(rect, fillColor); }
    void drawRect(const CRect& rect) { out.frameRect(rect, frameColor); }
    void moveTo(const CPoint& p) { pen = p; }
    void lineTo(const CPoint& p) {
        out.line(pen, p, frameColor);
        pen = p;
    }
    void drawString(const char* text, const CRect& rect, CHoriTxtAlign align = kCenterText) {
        out.text(text, rect, fontId, fontColor, align);
    }
    int getStringWidth(const char* text) { return out.textWidth(text, fontId); }

    halvo::toolkit::Painter& painter() { return out; }
    CFrame* getFrame() const { return owner; }

private:
    halvo::toolkit::Painter& out;
    CFrame* owner;
    CColor fillColor = kWhiteCColor;
    CColor frameColor = kBlackCColor;
    CColor fontColor = kWhiteCColor;
    int fontId = kNormalFont;
    CPoint pen;
};
