// The editor window: construction, open, close, events, and the binding of controls and
// parameters.
#include "GUIEditor.h"

#include "BitmapCache.h"
#include "CMyAnimKnob.h"
#include "core/ParamSpec.h"
#include "platform/toolkit/Toolkit.h"

#include <algorithm>
#include <thread>

using namespace halvo;

namespace {

constexpr float kDegreesToRadians = 0.0174532925f;
constexpr float kDefaultWheelIncrement = 0.05f;
constexpr CColor kDisplayTextColor{200, 180, 180, 255};
constexpr std::int32_t kLinearKnobs = 2;

// The value display row of a host parameter, or -1; fixed by the table.
constexpr std::int32_t displayRowOf(std::int32_t index) {
    for (std::int32_t row = kHostParamCount; row < kParamRecordCount; ++row) {
        const std::string_view name = kParamSpecs[static_cast<std::size_t>(row)].name;
        if (name.substr(1) == kParamSpecs[static_cast<std::size_t>(index)].name) {
            return row;
        }
    }
    return -1;
}

// The host parameter a value display shows; fixed by the table.
constexpr std::int32_t parameterOfDisplay(std::int32_t row) {
    const std::string_view name = kParamSpecs[static_cast<std::size_t>(row)].name;
    for (std::int32_t index = 0; index < kHostParamCount; ++index) {
        if (name.substr(1) == kParamSpecs[static_cast<std::size_t>(index)].name) {
            return index;
        }
    }
    return -1;
}

static_assert(displayRowOf(kMix) == 8 && displayRowOf(kPitch) == 9 &&
              displayRowOf(kFormant) == 10 && displayRowOf(kVol) == -1);
static_assert(parameterOfDisplay(9) == kPitch);

CKeyCode keyCode(std::int32_t character, std::int32_t virtualKey, std::int32_t modifiers) {
    CKeyCode key;
    key.character = character;
    key.virt = static_cast<unsigned char>(virtualKey);
    key.modifier = static_cast<unsigned char>(modifiers);
    return key;
}

} // namespace

GUIEditor::GUIEditor(EditorController& controller) : controller(controller) {
    toolkit::initializeOle();
    gdiplusToken = toolkit::startGraphics();
    background = new CBitmap(kBackgroundId);
    toolkit::setKnobMode(kLinearKnobs);
    controller.setView(this);
}

GUIEditor::~GUIEditor() {
    controller.setView(nullptr);
    // A host that deletes the instance with the window open still gets it closed.
    opened.store(false, std::memory_order_seq_cst);
    while (inFlight.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
    destroyFrame();
    if (background != nullptr) {
        background->forget();
        background = nullptr;
    }
    toolkit::stopGraphics(gdiplusToken);
    toolkit::uninitializeOle();
}

int GUIEditor::width() const {
    return static_cast<int>(background->getWidth());
}

int GUIEditor::height() const {
    return static_cast<int>(background->getHeight());
}

CControl* GUIEditor::control(std::int32_t row) const {
    return row >= 0 && row < kParamRecordCount ? controls[static_cast<std::size_t>(row)] : nullptr;
}

bool GUIEditor::open(void* parent) {
    if (frame != nullptr) {
        close();
    }
    systemWindow = parent;
    frame = new CFrame(CRect(0, 0, background->getWidth(), background->getHeight()), parent, this);
    frame->setBackground(background);
    for (const ParamSpec& row : layout) {
        if (row.bitmapId != 0) {
            preloadBitmap(row.bitmapId);
        }
    }
    for (std::int32_t i = 0; i < kParamRecordCount; ++i) {
        const ParamSpec& row = layout[i];
        const CRect r(std::min(row.x, row.x + row.width), std::min(row.y, row.y + row.height),
                      std::max(row.x, row.x + row.width), std::max(row.y, row.y + row.height));
        CControl* made = buildControl(i, r);
        controls[static_cast<std::size_t>(i)] = made;
        if (made != nullptr) {
            frame->addView(made, r, true);
            if (row.controlKind == kVerticalSlider) {
                // The slider keeps its own reference to its handle.
                static_cast<CVerticalSlider*>(made)->getHandle()->forget();
            }
        }
    }
    // Published last: parameterChanged touches the controls only after seeing this.
    opened.store(true, std::memory_order_seq_cst);
    return true;
}

CControl* GUIEditor::buildControl(std::int32_t index, const CRect& r) {
    const ParamSpec& row = layout[index];
    const float current = controller.getParameter(index);
    switch (row.controlKind) {
    case kKnob: {
        std::int32_t stripHeight = 0;
        CBitmap* strip = findBitmap(row.bitmapId, &stripHeight);
        const long images = row.frameHeight > 0 ? stripHeight / row.frameHeight : 0;
        auto* knob = new CMyAnimKnob(r, this, index, strip, images, row.frameHeight);
        knob->setTransparency(true);
        knob->setStartAngle(static_cast<float>(row.startAngle) * kDegreesToRadians);
        knob->setRangeAngle(static_cast<float>(row.rangeAngle) * kDegreesToRadians);
        knob->setValue(current);
        knob->setDefaultValue(row.defaultValue);
        knob->setWheelInc(row.steps > 1 ? 1.0f / static_cast<float>(row.steps - 1)
                                        : kDefaultWheelIncrement);
        return knob;
    }
    case kOnOffButton: {
        CBitmap* image = findBitmap(row.bitmapId, nullptr);
        auto* button = new COnOffButton(r, this, index, image);
        button->setTransparency(true);
        button->setValue(current);
        button->setDefaultValue(row.defaultValue);
        return button;
    }
    case kVerticalSlider: {
        CBitmap* sliderBackground = background;
        std::int32_t travel = row.height;
        CPoint offset(row.x, row.y);
        if (row.bitmapId != 0) {
            std::int32_t height = 0;
            sliderBackground = findBitmap(row.bitmapId, &height);
            travel = height;
            offset = CPoint(row.backgroundOffsetX, row.backgroundOffsetY);
        }
        auto* handle = new CBitmap(row.handleBitmapId);
        auto* slider =
            new CVerticalSlider(r, this, index, row.y, row.y + travel - handle->getHeight() - 1,
                                handle, sliderBackground, offset);
        slider->setOffsetHandle(CPoint(0, 0));
        slider->setValue(current);
        slider->setDefaultValue(row.defaultValue);
        return slider;
    }
    case kValueDisplay: {
        auto* display = new CTextEdit(r, this, index, "");
        display->setFont(kNormalFontSmall);
        display->setFontColor(kDisplayTextColor);
        display->setStringConvert(row.converter);
        display->setTransparency(true);
        const std::int32_t target = parameterOfDisplay(index);
        if (target >= 0) {
            display->setValue(controller.getParameter(target));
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
    // A parameterChanged that saw the window open finishes before its controls go.
    while (inFlight.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
    destroyFrame();
    controls.fill(nullptr);
    systemWindow = nullptr;
}

void GUIEditor::idle() {
    // A host that idles its editors from inside one of our own calls is not followed.
    if (inIdle || frame == nullptr) {
        return;
    }
    inIdle = true;
    frame->idle();
    inIdle = false;
}

bool GUIEditor::onKeyDown(std::int32_t character, std::int32_t virtualKey, std::int32_t modifiers) {
    CKeyCode key = keyCode(character, virtualKey, modifiers);
    return frame != nullptr && frame->onKeyDown(key) > 0;
}

bool GUIEditor::onKeyUp(std::int32_t character, std::int32_t virtualKey, std::int32_t modifiers) {
    CKeyCode key = keyCode(character, virtualKey, modifiers);
    return frame != nullptr && frame->onKeyUp(key) > 0;
}

bool GUIEditor::onWheel(float distance) {
    if (frame == nullptr) {
        return false;
    }
    return frame->onWheel(frame->getCurrentMouseLocation(), distance,
                          frame->getCurrentMouseButtons());
}

void GUIEditor::setKnobMode(std::int32_t mode) {
    toolkit::setKnobMode(mode);
}

bool GUIEditor::renderToPng(const char* path) {
    return frame != nullptr && path != nullptr && frame->renderToPng(path);
}

void GUIEditor::parameterChanged(std::int32_t index, float value) {
    if (index < 0 || index >= kHostParamCount) {
        return;
    }
    inFlight.fetch_add(1, std::memory_order_seq_cst);
    if (opened.load(std::memory_order_seq_cst)) {
        CControl* shown = controls[static_cast<std::size_t>(index)];
        if (shown != nullptr) {
            switch (layout[index].controlKind) {
            case kKnob: {
                shown->setValue(value);
                const std::int32_t display = displayRowOf(index);
                if (display >= 0 && controls[static_cast<std::size_t>(display)] != nullptr) {
                    controls[static_cast<std::size_t>(display)]->setValue(value);
                }
                break;
            }
            case kOnOffButton:
            case kVerticalSlider:
                shown->setValue(controller.getParameter(index));
                break;
            default:
                break;
            }
        }
    }
    inFlight.fetch_sub(1, std::memory_order_seq_cst);
}

void GUIEditor::valueChanged(CDrawContext*, CControl* changed) {
    if (changed == nullptr) {
        return;
    }
    const long index = changed->getTag();
    if (index < 0 || index >= kParamRecordCount) {
        return;
    }
    const ParamSpec& row = layout[static_cast<std::size_t>(index)];
    switch (row.controlKind) {
    case kValueDisplay: {
        const std::int32_t target = parameterOfDisplay(static_cast<std::int32_t>(index));
        if (target < 0 || row.converter == nullptr) {
            return;
        }
        char text[CParamDisplay::kTextSize];
        static_cast<CTextEdit*>(changed)->getText(text);
        controller.setParameterAutomated(target, row.converter(kParseRequest, text));
        break;
    }
    case kOnOffButton:
    case kVerticalSlider:
    case kKnob:
        controller.setParameterAutomated(static_cast<std::int32_t>(index), changed->getValue());
        break;
    default:
        break;
    }
}

void GUIEditor::beginEdit(long tag) {
    if (tag >= 0 && tag < kHostParamCount) {
        controller.beginEdit(static_cast<std::int32_t>(tag));
    }
}

void GUIEditor::endEdit(long tag) {
    if (tag >= 0 && tag < kHostParamCount) {
        controller.endEdit(static_cast<std::int32_t>(tag));
    }
}
