// The product as a VST 2.4 plug-in: its unique ID and the factory bank read from the library's
// own resource.
#pragma once

#include "SynthCore.h"

class Halvo : public SynthCore {
public:
    explicit Halvo(audioMasterCallback audioMaster);
    ~Halvo() override;
};

// The instance the entry creates, or none when memory runs out.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
