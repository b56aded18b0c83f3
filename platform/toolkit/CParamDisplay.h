// Value displays: CParamDisplay draws the text that its converter makes of the value;
// CTextEdit also lets the user type a new text in a one-line field opened by a click.
#pragma once

#include "CView.h"

#include <cstddef>

// The text converter: called with any value but -999 it writes the value's text (at least
// 256 characters of room) and answers the value; given -999 it parses the text.
using CTextConverter = float (*)(float value, char* text);

class CParamDisplay : public CControl {
public:
    static constexpr std::size_t kTextSize = 256;

    CParamDisplay(const CRect& size, CBitmap* background = nullptr, long style = 0);

    void draw(CDrawContext* context) override;

    void setFont(int id) { fontId = id; }
    int getFont() const { return fontId; }
    void setFontColor(const CColor& c) { fontColor = c; }
    CColor getFontColor() const { return fontColor; }
    void setBackColor(const CColor& c) { backColor = c; }
    void setFrameColor(const CColor& c) { frameColor = c; }
    void setHoriAlign(CHoriTxtAlign align) { horiAlign = align; }
    void setStringConvert(CTextConverter converter) { convert = converter; }
    CTextConverter getStringConvert() const { return convert; }

protected:
    // The text for value: the converter's, or two decimals without one.
    void valueText(float v, char* text) const;
    void drawText(CDrawContext* context, const char* text);

    int fontId = kNormalFontSmall;
    CColor fontColor = kWhiteCColor;
    CColor backColor = kBlackCColor;
    CColor frameColor = kBlackCColor;
    CHoriTxtAlign horiAlign = kCenterText;
    CTextConverter convert = nullptr;
    long style;
};

class CTextEdit : public CParamDisplay {
public:
    CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text = nullptr,
              CBitmap* background = nullptr, long style = 0);

    void setText(const char* text);
    void getText(char* out) const; // at least kTextSize characters
    const char* text() const { return textBuffer; }
    bool isEditing() const { return editing; }
    const char* editedText() const { return field; }

    void draw(CDrawContext* context) override;
    // A left click opens the field with the text shown, all selected.
    void onMouseDown(CDrawContext* context, const CPoint& where, long buttons) override;
    long onKeyDown(CKeyCode& key) override;
    void takeFocus() override;
    void looseFocus() override; // ends the editing, as Enter does
    void cancelTracking(CDrawContext* context) override;
    bool isDirty() const override;

    static constexpr std::size_t kMaxTyped = 255;

private:
    void beginEditing();
    void endEditing(bool keep);
    void insertText(const char* typed);
    void eraseSelection();

    char textBuffer[kTextSize] = {};
    char shownBefore[kTextSize] = {};
    char field[kTextSize] = {};
    std::size_t caret = 0;
    bool allSelected = false;
    bool editing = false;
};
