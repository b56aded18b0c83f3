// Binaries that a host must refuse, built in several kinds by BROKEN_KIND: 0 exports no entry,
// 1 has an entry that creates nothing, 2 answers a record without the VST magic, 3 is an
// instrument (no audio input).
#include "platform/vst/VstDefs.h"

#if BROKEN_KIND == 0
extern "C" __attribute__((visibility("default"))) int brokenPluginAnswer() {
    return 42;
}
#else
namespace {
VstIntPtr VSTCALLBACK dispatcher(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}
void VSTCALLBACK process(AEffect*, float**, float**, VstInt32) {}
void VSTCALLBACK setParameter(AEffect*, VstInt32, float) {}
float VSTCALLBACK getParameter(AEffect*, VstInt32) {
    return 0.0f;
}
AEffect record{};
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    if (BROKEN_KIND == 1) {
        return nullptr;
    }
    record.magic = BROKEN_KIND == 2 ? 0x12345678 : kEffectMagic;
    record.dispatcher = dispatcher;
    record.processReplacing = process;
    record.setParameter = setParameter;
    record.getParameter = getParameter;
    record.numInputs = 0;
    record.numOutputs = 2;
    record.flags = effFlagsCanReplacing | effFlagsIsSynth;
    return &record;
}
#endif
