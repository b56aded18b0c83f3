// The LV2 UI over the editor window.
#include "Lv2Ui.h"

#include "editor/GUIEditor.h"
#include "formats/lv2/Lv2Ports.h"

#include <cstdint>
#include <cstring>

namespace halvo::lv2 {

namespace {

ProcessorSetup modelSetup() {
    ProcessorSetup setup;
    setup.alignment = Alignment::Aligned;
    setup.factoryPrograms = false;
    setup.settingsPath = nullptr;
    return setup;
}

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

// The control port of a host parameter, or none.
const ControlPort* portOf(std::int32_t index, std::uint32_t* portIndex) {
    for (std::uint32_t i = 0; i < kControlPortCount; ++i) {
        if (kControlPorts[i].param == index && index >= 0) {
            *portIndex = kFirstParamPort + i;
            return &kControlPorts[i];
        }
    }
    return nullptr;
}

} // namespace

Lv2Ui::Lv2Ui(LV2UI_Write_Function writeFunction, LV2UI_Controller hostController)
    : write(writeFunction), controller(hostController), model(modelSetup()) {}

Lv2Ui* Lv2Ui::create(LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                     const LV2_Feature* const* features) {
    if (write == nullptr || widget == nullptr) {
        return nullptr;
    }
    auto ui = std::unique_ptr<Lv2Ui>(new Lv2Ui(write, controller));
    ui->touchFeature = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
    void* parent = const_cast<void*>(feature(features, LV2_UI__parent));
    ui->window = std::make_unique<GUIEditor>(*ui);
    if (!ui->window->open(parent)) {
        return nullptr;
    }
    if (const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
        resize != nullptr && resize->ui_resize != nullptr) {
        resize->ui_resize(resize->handle, ui->window->width(), ui->window->height());
    }
    *widget = ui->window->nativeWindow();
    return ui.release();
}

Lv2Ui::~Lv2Ui() {
    if (window) {
        window->close();
    }
}

void Lv2Ui::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                      const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    // A parameter's input port (what the host set) or its shown port (what the plug-in holds,
    // after MIDI controllers, program changes and restored states).
    std::uint32_t row = 0;
    if (port >= kFirstParamPort && port < kFirstParamPort + kControlPortCount) {
        row = port - kFirstParamPort;
    } else if (port >= kFirstShownPort && port < kPortCount) {
        row = port - kFirstShownPort;
    } else {
        return;
    }
    float p = 0.0f;
    std::memcpy(&p, buffer, sizeof p);
    const ControlPort& control = kControlPorts[row];
    if (control.param >= 0) {
        model.setParameter(control.param, portToValue(control, p)); // shows it in the window
    }
}

int Lv2Ui::idle() {
    if (!window || !window->isWindowOpen()) {
        return 1;
    }
    window->idle();
    return 0;
}

float Lv2Ui::getParameter(std::int32_t index) {
    return model.getParameter(index);
}

void Lv2Ui::setParameterAutomated(std::int32_t index, float value) {
    std::uint32_t portIndex = 0;
    const ControlPort* port = portOf(index, &portIndex);
    if (port == nullptr || !model.setParameter(index, value)) {
        return;
    }
    const float p = exactPortValue(*port, model.getParameter(index));
    write(controller, portIndex, sizeof p, 0, &p);
}

void Lv2Ui::touch(std::int32_t index, bool grabbed) {
    std::uint32_t portIndex = 0;
    if (touchFeature != nullptr && touchFeature->touch != nullptr &&
        portOf(index, &portIndex) != nullptr) {
        touchFeature->touch(touchFeature->handle, portIndex, grabbed);
    }
}

void Lv2Ui::beginEdit(std::int32_t index) {
    touch(index, true);
}

void Lv2Ui::endEdit(std::int32_t index) {
    touch(index, false);
}

std::int32_t Lv2Ui::paramIndex(const char* name) const {
    return model.paramIndex(name);
}

void Lv2Ui::setView(ParameterView* view) {
    model.setView(view);
}

} // namespace halvo::lv2
