// The two entry points of Halvo.so in the LV2 bundle: the plug-in's descriptor and its UI's.
// No exception crosses them.
#include "formats/lv2/Lv2Instance.h"
#include "formats/lv2/Lv2Ui.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cstring>

using halvo::lv2::Lv2Instance;
using halvo::lv2::Lv2Ui;

namespace {

Lv2Instance* self(LV2_Handle h) {
    return static_cast<Lv2Instance*>(h);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) noexcept {
    try {
        return Lv2Instance::create(rate, bundlePath, features);
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle h, uint32_t port, void* data) noexcept {
    self(h)->connect(port, data);
}

void activate(LV2_Handle h) noexcept {
    self(h)->activate();
}

void run(LV2_Handle h, uint32_t frames) noexcept {
    self(h)->run(frames);
}

void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle h) noexcept {
    try {
        delete self(h);
    } catch (...) {
    }
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                      uint32_t, const LV2_Feature* const*) noexcept {
    try {
        return self(h)->save(store, handle);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) noexcept {
    try {
        return self(h)->restore(retrieve, handle);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface kStateInterface = {save, restore};

const void* extensionData(const char* uri) noexcept {
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &kStateInterface : nullptr;
}

const LV2_Descriptor kDescriptor = {
    halvo::lv2::kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup,
    extensionData};

// --- the UI ---------------------------------------------------------------------------------

Lv2Ui* ui(LV2UI_Handle h) {
    return static_cast<Lv2Ui*>(h);
}

LV2UI_Handle uiInstantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                           LV2UI_Write_Function write, LV2UI_Controller controller,
                           LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept {
    if (pluginUri == nullptr || std::strcmp(pluginUri, halvo::lv2::kPluginUri) != 0) {
        return nullptr;
    }
    try {
        return Lv2Ui::create(write, controller, widget, features);
    } catch (...) {
        return nullptr;
    }
}

void uiCleanup(LV2UI_Handle h) noexcept {
    try {
        delete ui(h);
    } catch (...) {
    }
}

void uiPortEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format,
                 const void* buffer) noexcept {
    ui(h)->portEvent(port, size, format, buffer);
}

int uiIdle(LV2UI_Handle h) noexcept {
    try {
        return ui(h)->idle();
    } catch (...) {
        return 1;
    }
}

const LV2UI_Idle_Interface kIdleInterface = {uiIdle};

const void* uiExtensionData(const char* uri) noexcept {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &kIdleInterface;
    }
    return nullptr;
}

const LV2UI_Descriptor kUiDescriptor = {halvo::lv2::kUiUri, uiInstantiate, uiCleanup, uiPortEvent,
                                        uiExtensionData};

} // namespace

extern "C" {

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kUiDescriptor : nullptr;
}

} // extern "C"
