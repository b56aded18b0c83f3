// The VST 2.4 editor adapter.
#include "VstEditor.h"

VstEditor::VstEditor(AudioEffect* effect, halvo::EditorController& controller)
    : AEffEditor(effect), window(controller) {
    rect.top = 0;
    rect.left = 0;
    rect.right = static_cast<VstInt16>(window.width());
    rect.bottom = static_cast<VstInt16>(window.height());
    if (effect != nullptr) {
        effect->setEditor(this);
    }
}

bool VstEditor::getRect(ERect** out) {
    if (out == nullptr) {
        return false;
    }
    *out = &rect;
    return true;
}

bool VstEditor::open(void* ptr) {
    systemWindow = ptr;
    return window.open(ptr);
}

void VstEditor::close() {
    window.close();
}

bool VstEditor::onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) {
    return window.onKeyDown(character, virtualKey, modifiers);
}

bool VstEditor::onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) {
    return window.onKeyUp(character, virtualKey, modifiers);
}

bool VstEditor::setKnobMode(VstInt32 mode) {
    GUIEditor::setKnobMode(mode);
    return true;
}
