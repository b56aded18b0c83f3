#include "Halvo.h"

#include <new>

using namespace halvo;

Halvo::Halvo(audioMasterCallback audioMaster) : SynthCore(audioMaster) {
    setUniqueID(kUniqueId);
    // The voice changer and the factory bank take their places here.
    curProgram = 0;
    applyProgramValues();
    setSampleRate(static_cast<float>(kDefaultSampleRate));
}

Halvo::~Halvo() = default;

void Halvo::onSwitchChanged(VstInt32 /*index*/, CControl* /*control*/) {}

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    return new (std::nothrow) Halvo(audioMaster);
}
