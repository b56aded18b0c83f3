#include "MidiCcMap.h"

#include "platform/vst/AudioEffect.h"

namespace halvo {

MidiCcMap::MidiCcMap(AudioEffect* effect) : effect(effect) {
    controllers.fill(kEmptyController);
    params.fill(-1);
}

MidiCcMap::~MidiCcMap() = default;

void MidiCcMap::applyController(std::int32_t controller, float value) {
    if (controller == 0 || effect == nullptr) {
        return;
    }
    for (int j = 0; j < count; ++j) {
        if (controllers[static_cast<size_t>(j)] == controller) {
            effect->setParameterAutomated(params[static_cast<size_t>(j)], value);
        }
    }
}

} // namespace halvo
