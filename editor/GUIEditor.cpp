// The editor window: construction, open, close, and the binding of controls and parameters.
#include "GUIEditor.h"

#include "BitmapCache.h"
#include "CMyAnimKnob.h"
#include "platform/toolkit/Toolkit.h"
#include "plugin/SynthCore.h"

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace halvo;

namespace {

constexpr float kDegreesToRadians = 0.0174532925f;
constexpr float kDefaultWheelIncrement = 0.05f;
constexpr CColor kDisplayTextColor{200, 180, 180, 255};

} // namespace

GUIEditor::GUIEditor(AudioEffect* effect, Param* records, SynthCore* plugin)
    : AEffGUIEditor(effect), plugin(plugin) {
    gdiplusToken = toolkit::startGraphics();
    recordCount = kParamRecordCount;
    hostParamCount = kHostParamCount;
    paramRecords = records;
    if (paramRecords != nullptr) {
        for (std::int32_t i = 0; i < hostParamCount; ++i) {
            paramRecords[i].control = nullptr;
        }
    }
    background = new CBitmap(kBackgroundId);
    rect.top = 0;
    rect.left = 0;
    rect.right = static_cast<VstInt16>(background->getWidth());
    rect.bottom = static_cast<VstInt16>(background->getHeight());
}

GUIEditor::~GUIEditor() {
    // A host that deletes the instance with the window open still gets it closed. The
    // records are gone by now (the instance's members die before its base), so only the
    // frame is touched.
    opened.store(false, std::memory_order_seq_cst);
    destroyFrame();
    if (background != nullptr) {
        background->forget();
        background = nullptr;
    }
    toolkit::stopGraphics(gdiplusToken);
}

bool GUIEditor::open(void* ptr) {
    if (frame != nullptr) {
        close();
    }
    AEffGUIEditor::open(ptr);
    frame = new CFrame(CRect(0, 0, background->getWidth(), background->getHeight()), ptr, this);
    frame->setBackground(background);
    for (std::int32_t i = 0; i < recordCount; ++i) {
        if (paramRecords[i].bitmapId != 0) {
            preloadBitmap(paramRecords[i].bitmapId);
        }
    }
    for (std::int32_t i = 0; i < recordCount; ++i) {
        const Param& record = paramRecords[i];
        const CRect r(std::min(record.x, record.x + record.width),
                      std::min(record.y, record.y + record.height),
                      std::max(record.x, record.x + record.width),
                      std::max(record.y, record.y + record.height));
        CControl* control = buildControl(i, r);
        paramRecords[i].control = control;
        if (control != nullptr) {
            frame->addView(control, r, true);
            if (record.controlKind == kVerticalSlider) {
                // The slider keeps its own reference to its handle.
                static_cast<CVerticalSlider*>(control)->getHandle()->forget();
            }
        }
    }
    // Published last: setParameter touches the controls only after seeing this.
    opened.store(true, std::memory_order_seq_cst);
    return true;
}

CControl* GUIEditor::buildControl(std::int32_t row, const CRect& r) {
    const Param& record = paramRecords[row];
    const float current = effect->getParameter(row);
    switch (record.controlKind) {
    case kKnob: {
        std::int32_t stripHeight = 0;
        CBitmap* strip = findBitmap(record.bitmapId, &stripHeight);
        const long images = record.frameHeight > 0 ? stripHeight / record.frameHeight : 0;
        auto* knob = new CMyAnimKnob(r, this, row, strip, images, record.frameHeight);
        knob->setTransparency(true);
        knob->setStartAngle(static_cast<float>(record.startAngle) * kDegreesToRadians);
        knob->setRangeAngle(static_cast<float>(record.rangeAngle) * kDegreesToRadians);
        knob->setValue(current);
        knob->setDefaultValue(record.defaultValue);
        knob->setWheelInc(record.steps > 1 ? 1.0f / static_cast<float>(record.steps - 1)
                                           : kDefaultWheelIncrement);
        return knob;
    }
    case kOnOffButton: {
        CBitmap* image = findBitmap(record.bitmapId, nullptr);
        auto* button = new COnOffButton(r, this, row, image);
        button->setTransparency(true);
        button->setValue(current);
        button->setDefaultValue(record.defaultValue);
        return button;
    }
    case kVerticalSlider: {
        CBitmap* sliderBackground = background;
        std::int32_t travel = record.height;
        CPoint offset(record.x, record.y);
        if (record.bitmapId != 0) {
            std::int32_t height = 0;
            sliderBackground = findBitmap(record.bitmapId, &height);
            travel = height;
            offset = CPoint(record.backgroundOffsetX, record.backgroundOffsetY);
        }
        auto* handle = new CBitmap(record.handleBitmapId);
        auto* slider =
            new CVerticalSlider(r, this, row, record.y, record.y + travel - handle->getHeight() - 1,
                                handle, sliderBackground, offset);
        slider->setOffsetHandle(CPoint(0, 0));
        slider->setValue(current);
        slider->setDefaultValue(record.defaultValue);
        return slider;
    }
    case kValueDisplay: {
        auto* display = new CTextEdit(r, this, row, "");
        display->setFont(kNormalFontSmall);
        display->setFontColor(kDisplayTextColor);
        display->setStringConvert(record.converter);
        display->setTransparency(true);
        const std::int32_t target = record.name[0] != 0 ? plugin->paramIndex(record.name + 1) : -1;
        if (target >= 0) {
            display->setValue(effect->getParameter(target));
        }
        return display;
    }
    default:
        return nullptr;
    }
}

void GUIEditor::destroyFrame() {
    if (frame != nullptr) {
        CFrame* gone = frame;
        frame = nullptr;
        gone->release(); // at once, or when the event we are inside has been handled
    }
}

void GUIEditor::close() {
    opened.store(false, std::memory_order_seq_cst);
    // A setParameter that saw the window open finishes before its controls go.
    while (inFlight.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
    destroyFrame();
    for (std::int32_t i = 0; i < recordCount; ++i) {
        paramRecords[i].control = nullptr;
    }
}

void GUIEditor::setParameter(VstInt32 index, float value) {
    if (index < 0 || index >= hostParamCount) {
        return;
    }
    inFlight.fetch_add(1, std::memory_order_seq_cst);
    if (opened.load(std::memory_order_seq_cst)) {
        Param& record = paramRecords[index];
        if (record.control != nullptr) {
            switch (record.controlKind) {
            case kKnob: {
                record.control->setValue(value);
                char displayName[kNameSize + 1];
                std::snprintf(displayName, sizeof displayName, "_%s", record.name);
                const std::int32_t display = plugin->paramIndex(displayName);
                if (display >= 0 && paramRecords[display].control != nullptr) {
                    paramRecords[display].control->setValue(value);
                }
                break;
            }
            case kOnOffButton:
            case kVerticalSlider:
                record.control->setValue(effect->getParameter(index));
                break;
            default:
                break;
            }
        }
    }
    inFlight.fetch_sub(1, std::memory_order_seq_cst);
}

void GUIEditor::valueChanged(CDrawContext*, CControl* control) {
    if (control == nullptr) {
        return;
    }
    const long row = control->getTag();
    if (row < 0 || row >= recordCount) {
        return;
    }
    const Param& record = paramRecords[row];
    switch (record.controlKind) {
    case kValueDisplay: {
        if (record.name[0] != '_' || record.converter == nullptr) {
            return;
        }
        const std::int32_t target = plugin->paramIndex(record.name + 1);
        if (target < 0) {
            return;
        }
        char text[CParamDisplay::kTextSize];
        static_cast<CTextEdit*>(control)->getText(text);
        const float v = record.converter(kParseRequest, text);
        effect->setParameterAutomated(target, v);
        break;
    }
    case kOnOffButton:
        effect->setParameterAutomated(static_cast<VstInt32>(row), control->getValue());
        plugin->onSwitchChanged(static_cast<VstInt32>(row), control);
        break;
    case kVerticalSlider:
    case kKnob:
        effect->setParameterAutomated(static_cast<VstInt32>(row), control->getValue());
        break;
    default:
        break;
    }
}

void GUIEditor::beginEdit(VstInt32 index) {
    if (index >= 0 && index < hostParamCount) {
        AEffGUIEditor::beginEdit(index);
    }
}

void GUIEditor::endEdit(VstInt32 index) {
    if (index >= 0 && index < hostParamCount) {
        AEffGUIEditor::endEdit(index);
    }
}
