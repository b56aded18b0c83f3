// The state chunk: the text form of one program or of all sixteen, and the old float form.
#include "SynthCore.h"

using namespace halvo;

VstInt32 SynthCore::getChunk(void** data, bool /*isPreset*/) {
    *data = nullptr;
    return 0; // the chunk writer takes its place here
}

VstInt32 SynthCore::setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/) {
    return 0; // the chunk reader takes its place here
}
