// Value displays and the text edit's one-line field.
#include "CParamDisplay.h"

#include "CBitmap.h"
#include "CDrawContext.h"
#include "CFrame.h"

#include <cstdio>
#include <cstring>

namespace {

void copyText(char* dst, const char* src, std::size_t capacity) {
    std::snprintf(dst, capacity, "%s", src != nullptr ? src : "");
}

// The field: a dark inset box, the text centred, the selection lit, a caret otherwise.
constexpr CColor kFieldFill{12, 14, 16, 255};
constexpr CColor kFieldBorder{120, 190, 150, 255};
constexpr CColor kFieldText{240, 240, 236, 255};
constexpr CColor kSelection{60, 110, 90, 255};

} // namespace

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, long style)
    : CControl(size, nullptr, 0, background), style(style) {}

void CParamDisplay::valueText(float v, char* text) const {
    text[0] = 0;
    if (convert != nullptr) {
        convert(v, text);
    } else {
        std::snprintf(text, kTextSize, "%2.2f", static_cast<double>(v));
    }
}

void CParamDisplay::drawText(CDrawContext* context, const char* text) {
    if (background != nullptr) {
        background->draw(context, size, CPoint());
    } else if (!transparent) {
        context->setFillColor(backColor);
        context->fillRect(size);
        context->setFrameColor(frameColor);
        context->drawRect(size);
    }
    context->setFont(fontId);
    context->setFontColor(fontColor);
    context->drawString(text, size, horiAlign);
}

void CParamDisplay::draw(CDrawContext* context) {
    const float v = getValue();
    char text[kTextSize];
    valueText(v, text);
    drawText(context, text);
    markDrawn(v);
}

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text,
                     CBitmap* background, long style)
    : CParamDisplay(size, background, style) {
    setListener(listener);
    setTag(tag);
    setText(text);
    focusable = true;
}

void CTextEdit::setText(const char* text) {
    copyText(textBuffer, text, sizeof textBuffer);
    setDirty();
}

void CTextEdit::getText(char* out) const {
    copyText(out, textBuffer, kTextSize);
}

bool CTextEdit::isDirty() const {
    return CParamDisplay::isDirty();
}

void CTextEdit::draw(CDrawContext* context) {
    const float v = getValue();
    if (!editing) {
        // With a converter the text follows the value, replacing whatever was typed.
        if (convert != nullptr) {
            valueText(v, textBuffer);
        }
        drawText(context, textBuffer);
        markDrawn(v);
        return;
    }
    context->setFillColor(kFieldFill);
    context->fillRect(size);
    context->setFrameColor(kFieldBorder);
    context->drawRect(size);
    context->setFont(fontId);
    const int width = context->getStringWidth(field);
    const CCoord left = size.left + (size.width() - width) / 2;
    if (allSelected && field[0] != 0) {
        context->setFillColor(kSelection);
        context->fillRect(CRect(left - 1, size.top + 2, left + width + 1, size.bottom - 2));
    }
    context->setFontColor(kFieldText);
    context->drawString(field, size, kCenterText);
    if (!allSelected) {
        char before[kTextSize];
        copyText(before, field, caret + 1 < kTextSize ? caret + 1 : kTextSize);
        const CCoord x = left + context->getStringWidth(before);
        context->setFrameColor(kFieldText);
        context->moveTo(CPoint(x, size.top + 2));
        context->lineTo(CPoint(x, size.bottom - 3));
    }
    markDrawn(v);
}

void CTextEdit::onMouseDown(CDrawContext* context, const CPoint&, long buttons) {
    if ((buttons & kLButton) == 0 || offerModifierClick(context, buttons)) {
        return;
    }
    if (editing) {
        allSelected = false;
        caret = std::strlen(field);
        setDirty();
        return;
    }
    beginEditing();
}

void CTextEdit::beginEditing() {
    beginEdit();
    char shown[kTextSize];
    if (convert != nullptr) {
        valueText(getValue(), shown);
    } else {
        copyText(shown, textBuffer, sizeof shown);
    }
    copyText(shownBefore, shown, sizeof shownBefore);
    copyText(field, shown, kMaxTyped + 1);
    caret = std::strlen(field);
    allSelected = true;
    editing = true;
    setDirty();
    if (frame != nullptr) {
        frame->setFocusView(this);
    }
}

void CTextEdit::endEditing(bool keep) {
    if (!editing) {
        return;
    }
    editing = false;
    endEdit();
    setDirty();
    if (!keep) {
        return;
    }
    copyText(textBuffer, field, sizeof textBuffer);
    if (std::strcmp(field, shownBefore) != 0) {
        notifyListener(frame != nullptr ? frame->getDrawContext() : nullptr);
    }
    setDirty(); // redrawn from the value that the listener's change left
}

void CTextEdit::takeFocus() {
    if (frame != nullptr) {
        frame->grabKeyboard();
    }
}

void CTextEdit::looseFocus() {
    endEditing(true);
}

void CTextEdit::cancelTracking(CDrawContext*) {
    endEditing(false);
}

void CTextEdit::eraseSelection() {
    if (allSelected) {
        field[0] = 0;
        caret = 0;
        allSelected = false;
    }
}

void CTextEdit::insertText(const char* typed) {
    eraseSelection();
    const std::size_t length = std::strlen(field);
    const std::size_t add = std::strlen(typed);
    if (length + add > kMaxTyped) {
        return;
    }
    std::memmove(field + caret + add, field + caret, length - caret + 1);
    std::memcpy(field + caret, typed, add);
    caret += add;
}

long CTextEdit::onKeyDown(CKeyCode& key) {
    if (!editing) {
        return -1;
    }
    using namespace halvo::keys;
    std::size_t length = std::strlen(field);
    switch (key.virt) {
    case kReturn:
    case kEnter:
        if (frame != nullptr && frame->getFocusView() == this) {
            frame->setFocusView(nullptr); // ends the editing through looseFocus
        } else {
            endEditing(true);
        }
        return 1;
    case kEscape:
        endEditing(false);
        if (frame != nullptr && frame->getFocusView() == this) {
            frame->setFocusView(nullptr);
        }
        return 1;
    case kBack:
        if (allSelected) {
            eraseSelection();
        } else if (caret > 0) {
            std::memmove(field + caret - 1, field + caret, length - caret + 1);
            --caret;
        }
        break;
    case kDelete:
        if (allSelected) {
            eraseSelection();
        } else if (caret < length) {
            std::memmove(field + caret, field + caret + 1, length - caret);
        }
        break;
    case kLeft:
        caret = allSelected ? 0 : (caret > 0 ? caret - 1 : 0);
        allSelected = false;
        break;
    case kRight:
        caret = allSelected ? length : (caret < length ? caret + 1 : length);
        allSelected = false;
        break;
    case kHome:
        caret = 0;
        allSelected = false;
        break;
    case kEnd:
        caret = length;
        allSelected = false;
        break;
    default:
        if (key.character >= 32 && key.character < 127) {
            const char typed[2] = {static_cast<char>(key.character), 0};
            insertText(typed);
        } else if (key.virt == kSpace) {
            insertText(" ");
        } else {
            return -1;
        }
        break;
    }
    setDirty();
    return 1;
}
