// The product: Halvo's identity, its voice-changer module and the wiring of that module to the
// parameters and the MIDI key state, and the factory bank.
#pragma once

#include "SynthCore.h"
#include "engine/MoVoiceChanger.h"

class Halvo : public SynthCore {
public:
    explicit Halvo(audioMasterCallback audioMaster);
    ~Halvo() override;

    void onSwitchChanged(VstInt32 index, CControl* control) override;

    halvo::MoVoiceChanger voiceChanger;
};

// The instance the entry creates, or none when memory runs out.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
