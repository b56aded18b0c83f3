// The entry of Halvo.vst3: the module calls and the class factory that makes the effect.
#include "formats/vst3/HalvoVst3.h"
#include "platform/vst3/Vst3Strings.h"

#include <cstring>
#include <new>

namespace halvo::vst3 {

namespace {

constexpr const char* kName = "Halvo";
constexpr const char* kVendor = "mernok";
constexpr const char* kUrl = "";
constexpr const char* kEmail = "";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kInterfaceVersion = "VST 3.7.0";
constexpr const char* kSubCategories = "Fx|Pitch Shift";

// One factory for the life of the module; hosts count references but never free it.
class Factory final : public IPluginFactory3 {
public:
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) ||
            IPluginFactory2::iid.matches(iid) || IPluginFactory3::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 VST3_CALL addRef() override { return 1; }
    uint32 VST3_CALL release() override { return 1; }

    tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        copyText(kVendor, info->vendor, sizeof info->vendor);
        copyText(kUrl, info->url, sizeof info->url);
        copyText(kEmail, info->email, sizeof info->email);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 VST3_CALL countClasses() override { return 1; }
    tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) override {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, HalvoVst3::cid.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(kVstAudioEffectClass, info->category, sizeof info->category);
        copyText(kName, info->name, sizeof info->name);
        return kResultOk;
    }
    tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, HalvoVst3::cid.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(kVstAudioEffectClass, info->category, sizeof info->category);
        copyText(kName, info->name, sizeof info->name);
        copyText(kSubCategories, info->subCategories, sizeof info->subCategories);
        copyText(kVendor, info->vendor, sizeof info->vendor);
        copyText(kVersion, info->version, sizeof info->version);
        copyText(kInterfaceVersion, info->sdkVersion, sizeof info->sdkVersion);
        return kResultOk;
    }
    tresult VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, HalvoVst3::cid.bytes, 16);
        info->cardinality = kManyInstances;
        copyText(kVstAudioEffectClass, info->category, sizeof info->category);
        toUtf16(kName, info->name, 64);
        copyText(kSubCategories, info->subCategories, sizeof info->subCategories);
        toUtf16(kVendor, info->vendor, 64);
        toUtf16(kVersion, info->version, 64);
        toUtf16(kInterfaceVersion, info->sdkVersion, 64);
        return kResultOk;
    }
    tresult VST3_CALL setHostContext(FUnknown*) override { return kResultOk; }

    tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (!HalvoVst3::cid.matches(cid)) {
            return kNoInterface;
        }
        try {
            auto* effect = new HalvoVst3();
            const tresult result = effect->queryInterface(iid, obj);
            effect->release(); // the caller holds the one reference queryInterface added
            return result;
        } catch (...) {
            return kOutOfMemory;
        }
    }
};

Factory factory;

} // namespace

} // namespace halvo::vst3

using halvo::vst3::IPluginFactory;

extern "C" {

#if defined(_WIN32)
#define HALVO_VST3_EXPORT __declspec(dllexport)
#else
#define HALVO_VST3_EXPORT __attribute__((visibility("default")))
#endif

HALVO_VST3_EXPORT VST3_ENTRY_ALIGN IPluginFactory* VST3_CALL GetPluginFactory() {
    return &halvo::vst3::factory;
}

#if defined(_WIN32)
HALVO_VST3_EXPORT bool InitDll() {
    return true;
}
HALVO_VST3_EXPORT bool ExitDll() {
    return true;
}
#else
HALVO_VST3_EXPORT bool ModuleEntry(void*) {
    return true;
}
HALVO_VST3_EXPORT bool ModuleExit() {
    return true;
}
#endif

} // extern "C"
