// The editor base.
#include "AEffGUIEditor.h"

#include "Backend.h"
#include "CFrame.h"

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect) {
    lLastTicks = halvo::toolkit::tickCount();
    if (effect != nullptr) {
        effect->setEditor(this);
    }
    halvo::toolkit::initializeOle();
}

AEffGUIEditor::~AEffGUIEditor() {
    halvo::toolkit::uninitializeOle();
}

bool AEffGUIEditor::getRect(ERect** out) {
    if (out == nullptr) {
        return false;
    }
    *out = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr) {
    systemWindow = ptr;
    return true;
}

void AEffGUIEditor::close() {
    if (frame != nullptr) {
        CFrame* gone = frame;
        frame = nullptr;
        gone->release();
    }
}

void AEffGUIEditor::idle() {
    // A host that idles its editors from inside one of our own calls is not followed.
    if (inIdleStuff || frame == nullptr) {
        return;
    }
    inIdleStuff = true;
    lLastTicks = halvo::toolkit::tickCount();
    frame->idle();
    inIdleStuff = false;
}

namespace {
CKeyCode keyCode(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) {
    CKeyCode key;
    key.character = character;
    key.virt = static_cast<unsigned char>(virtualKey);
    key.modifier = static_cast<unsigned char>(modifiers);
    return key;
}
} // namespace

bool AEffGUIEditor::onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) {
    CKeyCode key = keyCode(character, virtualKey, modifiers);
    return frame != nullptr && frame->onKeyDown(key) > 0;
}

bool AEffGUIEditor::onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) {
    CKeyCode key = keyCode(character, virtualKey, modifiers);
    return frame != nullptr && frame->onKeyUp(key) > 0;
}

bool AEffGUIEditor::onWheel(float distance) {
    if (frame == nullptr) {
        return false;
    }
    return frame->onWheel(frame->getCurrentMouseLocation(), distance,
                          frame->getCurrentMouseButtons());
}

bool AEffGUIEditor::setKnobMode(VstInt32 mode) {
    halvo::toolkit::setKnobMode(mode);
    return true;
}

void AEffGUIEditor::beginEdit(VstInt32 index) {
    if (effect != nullptr) {
        effect->beginEdit(index);
    }
}

void AEffGUIEditor::endEdit(VstInt32 index) {
    if (effect != nullptr) {
        effect->endEdit(index);
    }
}

bool AEffGUIEditor::renderToPng(const char* path) {
    return frame != nullptr && path != nullptr && frame->renderToPng(path);
}
