// The library's exported entry, VSTPluginMain (also exported as main), and the processor
// check that runs once when the library is loaded.
#include "formats/vst2/Halvo.h"
#include "frame/ModuleChain.h"
#include "platform/os/Os.h"
#include "platform/vst/AudioEffect.h"

#if defined(_WIN32)
#define HALVO_EXPORT extern "C" __declspec(dllexport)
#else
#define HALVO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct LibraryLoad {
    LibraryLoad() {
        halvo::cpuFeatureLevel = halvo::os::detectCpuFeatureLevel();
        if (halvo::cpuFeatureLevel < 1) {
            halvo::os::showMessage("Cannot work. SSE available CPU is needed.", "mernok");
        }
    }
};
const LibraryLoad libraryLoad;

} // namespace

HALVO_EXPORT VST_ENTRY_ALIGN AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster) {
    try {
        if (audioMaster == nullptr ||
            audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
            return nullptr;
        }
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect != nullptr ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

#if !defined(_WIN32)
// The older hosts' name for the same entry.
HALVO_EXPORT AEffect* vstPluginMainAlias(audioMasterCallback audioMaster) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif
